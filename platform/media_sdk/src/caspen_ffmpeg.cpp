// The decoding library of the media SDK stand-in: durations and metadata of
// real media files through libavformat.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <string>

#include "media_probe.h"

namespace {

// Closes the input when the probe leaves.
struct InputGuard {
  AVFormatContext* context = nullptr;
  ~InputGuard() {
    if (context != nullptr) avformat_close_input(&context);
  }
};

}  // namespace

extern "C" int32_t caspenProbeMedia(const char* path, int64_t* durationMs, CaspenProbeFieldFn field,
                                    void* context) {
  InputGuard input;
  // On failure libavformat frees the context and sets the pointer to null, so the guard has
  // nothing to close. If the next step fails, the context is open and the guard closes it.
  if (int rc = avformat_open_input(&input.context, path, nullptr, nullptr); rc < 0) return rc;
  if (int rc = avformat_find_stream_info(input.context, nullptr); rc < 0) return rc;
  AVFormatContext* format = input.context;
  *durationMs = format->duration == AV_NOPTS_VALUE ? -1 : format->duration / (AV_TIME_BASE / 1000);
  // Key and value may be temporaries, since they outlive the callback but not the statement that
  // calls emit. A receiver that keeps them must copy.
  auto emit = [&](const char* key, const std::string& value) {
    field(context, key, value.c_str());
  };
  emit("container", format->iformat->name);
  emit("bitrate", std::to_string(format->bit_rate));
  // Fields repeat per stream: a file with two audio tracks emits a_codec twice, in stream order.
  // Streams other than audio and video add nothing.
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVCodecParameters* codec = format->streams[i]->codecpar;
    const char* name = avcodec_get_name(codec->codec_id);
    if (codec->codec_type == AVMEDIA_TYPE_AUDIO) {
      emit("a_codec", name);
      emit("a_bitrate", std::to_string(codec->bit_rate));
      emit("a_sample_rate", std::to_string(codec->sample_rate));
    } else if (codec->codec_type == AVMEDIA_TYPE_VIDEO) {
      emit("v_codec", name);
      emit("v_size", std::to_string(codec->width) + "x" + std::to_string(codec->height));
    }
  }
  const AVDictionaryEntry* tag = nullptr;
  // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the previous one back
  // moves the search on until it returns null.
  while ((tag = av_dict_get(format->metadata, "", tag, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    // The prefix keeps file tags apart from the probe's own keys: a tag named "bitrate" arrives as
    // "meta_bitrate".
    emit((std::string("meta_") + tag->key).c_str(), tag->value);
  }
  return 0;
}
