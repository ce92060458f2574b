/*
 * Loads what is needed to open a video or an audio file and passes it to the store, the video
 * manager and the bridge. The public functions wrap coroutines into thunks; the ones that load a
 * single item turn returned call errors and thrown exceptions into one error form, then record it.
 * Play and file information loads share a cancel flag with the video switch and read it again
 * after awaited requests, so a late answer leaves the new video's state alone. Resume position and
 * resolution are worked out before the play data is dispatched.
 */
#include "vorna_video_paly/store/effects/play_info_tasks.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include "tulo/error_zone.h"
#include "vorna_video_paly/apis/audio.h"
#include "vorna_video_paly/apis/index.h"
#include "vorna_video_paly/bridge/bridge4uvo.h"
#include "vorna_video_paly/desktop_channel.h"
#include "vorna_video_paly/model/cloud_video_const.h"
#include "vorna_video_paly/store/effects/effects_keys.h"
#include "vorna_video_paly/store/effects/manager/video_manager.h"
#include "vorna_video_paly/store/effects/manager/video_user_inherit_manager.h"
#include "vorna_video_paly/store/effects/play_data.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/trelk/trelk.h"
#include "vorna_video_paly/utils/cms.h"
#include "vorna_video_paly/utils/cms_keys.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/cookie_jar.h"
#include "vorna_video_paly/utils/dio_client.h"
#include "vorna_video_paly/utils/json.h"

namespace vorna {
namespace {

using Level = CloudVideoResolutionLevel;

// Seconds; a shorter video starts from the beginning whatever position was stored.
constexpr std::int64_t kMinResumeDuration = 60;

// Resume thresholds: up to `duration` seconds, `threshold` seconds.
struct ThresholdStep {
  std::int64_t duration;
  std::int64_t threshold;
};
// Must stay in ascending order of duration, because resumeThreshold takes the first step that
// fits.
constexpr std::array<ThresholdStep, 3> kThresholds = {{{500, 5}, {1000, 10}, {3600, 30}}};
constexpr std::int64_t kLongThreshold = 60;

// Names of cookie attributes, which a set-cookie text carries beside its
// cookies.
constexpr std::array<std::string_view, 8> kCookieAttributes = {
    "path", "domain", "expires", "max-age", "secure", "httponly", "samesite", "partitioned"};

// A failure of a task, as its records and the video state show it.
struct TaskError {
  int code = effects_keys::kNoAnswerCode;
  std::string text;
  // Set only when the server answered with an error response. The audio list load continues after
  // such an error and raises any other.
  bool http = false;
  // The exception's type name (exceptions carry no stack).
  std::string type;
};

// A fault of a task, or (below) a call that failed.
TaskError describeError(std::exception_ptr failure) {
  TaskError error;
  // Taken before the rethrow, since each branch below needs it and the catch-all has nothing else
  // to use as text.
  error.type = tulo::exceptionTypeName(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const dio::DioException& exception) {
    // Both conditions matter: an exception of the response type that carries no response has no
    // body to read and falls to the what() text.
    if (exception.type == dio::DioExceptionType::response && exception.response) {
      error.http = true;
      const Json& code = jsonField(exception.response->data, "code");
      // The body's own "code" is used only when it is an integer; a missing or textual code gives
      // the general HTTP error code.
      error.code = jsonHolds<std::int64_t>(code) ? static_cast<int>(code.get<std::int64_t>())
                                                 : effects_keys::kHttpErrorCode;
      error.text = exception.response->body;
    } else {
      error.text = exception.what();
    }
  } catch (const std::exception& exception) {
    error.text = exception.what();
  } catch (...) {
    error.text = error.type;
  }
  return error;
}

TaskError describeError(const CallError& failure) {
  // Turns a returned error into an exception pointer, so returned and thrown failures go through
  // the same classification.
  return describeError(std::make_exception_ptr(failure.error));
}

double elapsedSince(double start) {
  return CommonUtil::currentTimeMillis() - start;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char may hold for non-ASCII bytes.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The result is a view into the argument's text and must not outlive it. Text of only blanks gives
// an empty view.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The name=value cookies of a set-cookie text, without the attributes.
std::vector<std::string> cookiesOf(const std::string& setCookieText) {
  std::vector<std::string> cookies;
  for (const std::string& piece : splitSetCookie(setCookieText)) {
    std::string_view rest = piece;
    // Walks the piece from semicolon to semicolon. For "a=1; Path=/; Secure" it keeps "a=1", drops
    // "Path=/" by its name and drops "Secure" because it has no equals sign.
    while (!rest.empty()) {
      const auto end = rest.find(';');
      const std::string_view item = trimmed(rest.substr(0, end));
      // Without a further semicolon the rest becomes empty, which ends the loop; calling substr
      // with npos + 1 would wrap to 0 and repeat the piece for ever.
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      const auto equals = item.find('=');
      if (equals == std::string_view::npos || equals == 0) continue;
      // Attribute names are compared in lower case and without blanks, so "Path", "PATH" and "path
      // " all match the table. The cookie itself keeps its original spelling.
      const std::string name = lower(trimmed(item.substr(0, equals)));
      if (std::find(kCookieAttributes.begin(), kCookieAttributes.end(), name) !=
          kCookieAttributes.end()) {
        continue;
      }
      cookies.emplace_back(item);
    }
  }
  return cookies;
}

// The store's view of a failed play-information load.
void dispatchLoadFailure(Store& store, int code) {
  UpdateVideoLoadingStatusAction action;
  action.errorCode = code;
  // An empty list and name replace those of the previous video, so that the error does not stand
  // beside its resolutions or title.
  action.data = std::vector<VideoList>();
  action.fileName = std::string();
  action.isTranscoding = false;
  action.isLoading = false;
  store.dispatch(std::move(action));
  // Nothing will play: the video stands paused under the error.
  UpdateVideoStateAction paused;
  paused.isPlaying = false;
  store.dispatch(paused);
}

// A failure record with the error's code, the file id and the error's text
// and type.
Monitor failureRecord(std::string_view msg, TrelkCode code, double start, std::string errorCode,
                      std::string fid, std::string text, std::string type) {
  Monitor monitor;
  monitor.msg = std::string(msg);
  monitor.code = code;
  // The time from the task's start to this record, in the unit of currentTimeMillis.
  monitor.value = elapsedSince(start);
  monitor.c1 = std::move(errorCode);
  monitor.c2 = std::move(fid);
  monitor.data =
      std::map<std::string, std::string>{{std::string(effects_keys::kErrorText), std::move(text)},
                                         {std::string(effects_keys::kErrorStack), std::move(type)}};
  return monitor;
}

// The failure record and the store's view of a failed load.
void failLoad(Store& store, std::string_view msg, const std::string& fid, double start,
              const TaskError& error) {
  Trelk::fail(failureRecord(msg, TrelkCode::videoInfo, start, std::to_string(error.code), fid,
                            error.text, error.type));
  dispatchLoadFailure(store, error.code);
}

// Whether a later switch took this load over: its answers, late or failed,
// belong to a video that no longer plays, and the store stays the new one's.
// Its monitor records still go, with the old video's own ids.
bool superseded(const std::shared_ptr<VideoSwitchOption>& switchOptions) {
  // A load without switch options cannot be superseded.
  return switchOptions && switchOptions->isCancel;
}

void succeed(std::string_view msg, TrelkCode code, double start) {
  Monitor monitor;
  monitor.msg = std::string(msg);
  monitor.code = code;
  monitor.value = elapsedSince(start);
  Trelk::success(monitor);
}

// A cloud answer fails unless its status (when it has one) is 200-299 and
// its code is 0.
bool answerFailed(const ClarityData& answer) {
  // An absent status or code counts as good: status 200 with code 0 passes, status 200 with code 7
  // fails, status 500 fails whatever the code, and an answer with neither passes.
  if (answer.status && (*answer.status < 200 || *answer.status > 299)) return true;
  return answer.code && *answer.code != 0;
}

// The steps of a play-information load: the desktop application's cookies,
// the play information, then the store's play data. Whether the store got
// it, or the call that failed.
QCoro::Task<CallResult<bool>> playInfoSteps(Store& store, std::string fid,
                                            std::shared_ptr<VideoSwitchOption> switchOptions,
                                            double start) {
  // Comes first because the cookie text is merged into the play cookies further down.
  co_await desktopChannel().getCookies();
  // The switch may have been abandoned during the wait; then no request is sent and the store is
  // not touched.
  if (superseded(switchOptions)) co_return false;
  // Named first: a braced temporary inside the awaited call is destroyed
  // twice by some compilers.
  VideoPlayInfoArgs args{std::nullopt, switchOptions};
  QCoro::Task<CallResult<std::optional<ClarityData>>> asked =
      requestVideoPlayInfo(fid, std::move(args));
  CallResult<std::optional<ClarityData>> called = co_await std::move(asked);
  if (!called) co_return std::unexpected(std::move(called.error()));
  std::optional<ClarityData>& answer = *called;
  if (superseded(switchOptions)) {
    // Only an answer with data is recorded as loaded here; either way the store stays as the newer
    // switch left it.
    if (answer && answer->data) succeed(effects_keys::kPlayInfoLoaded, TrelkCode::videoInfo, start);
    co_return false;
  }
  // The call itself succeeded but brought nothing. The loading status shows the failure, while the
  // store's play data is left alone.
  if (!answer) {
    dispatchLoadFailure(store, effects_keys::kNoAnswerCode);
    co_return false;
  }
  // An answer that still asks for polling is the one polling gave up on. An
  // answer whose status or code says it failed is an error envelope, also
  // when it carries a "data" (an empty object).
  const bool failed = answerFailed(*answer);
  // Polling is tested first: an answer that has data but still asks for polling counts as timed
  // out, not final. nextPlayData then updates the resolutions and keeps the earlier answer data.
  // With the order reversed, such an answer would replace it.
  const PlayAnswer kind = needsPolling(*answer, switchOptions) ? PlayAnswer::timedOut
                          : answer->data && !failed            ? PlayAnswer::final
                                                               : PlayAnswer::errorEnvelope;
  if (!answer->data || failed) {
    // No content is passed, so the kind decides: an error envelope clears the answer data in the
    // store, and a timed-out answer changes nothing.
    updatePlayData(store, PlayDataSource::cloudFile, kind, false);
    // An error envelope carries its code; without one the load failed for
    // no known reason.
    const bool coded = answer->code && *answer->code != 0;
    // A zero or absent code says nothing about the failure. Status 500 with code 0 therefore shows
    // the no-answer code, while code 7 is shown as 7.
    dispatchLoadFailure(store,
                        coded ? static_cast<int>(*answer->code) : effects_keys::kNoAnswerCode);
    co_return false;
  }
  // A copy, because the resume time is corrected in it while answerData further down must carry
  // the answer as it came.
  V2PlayData data = *answer->data;
  if (data.lastPlayInfo) data.lastPlayInfo->time = updateLastPlayInfo(*answer);
  const std::optional<std::string> chosen = findCurrentResolution(data);
  PlayDataContent play;
  if (chosen && data.videoList) {
    const auto& list = *data.videoList;
    const auto found = std::find_if(list.begin(), list.end(), [&](const VideoList& entry) {
      return entry.resolution() == chosen;
    });
    // Without a match the index stays 0, the first entry of the list.
    if (found != list.end()) play.defaultIdx = static_cast<int>(found - list.begin());
  }
  play.data = data.videoList;
  play.lastPlayTime = static_cast<int>(data.lastPlayInfo ? data.lastPlayInfo->time.value_or(0) : 0);
  play.playCookies =
      mergePlayCookies(desktopChannel().cookieText(), data.setCookie.value_or(std::string()));
  // Moved out last, after the resume position has been computed from the answer; the list, the
  // cookies and the resolution come from the copy.
  play.answerData = std::move(answer->data);
  updatePlayData(store, PlayDataSource::cloudFile, kind, false, std::move(play));
  succeed(effects_keys::kPlayInfoLoaded, TrelkCode::videoInfo, start);
  co_return true;
}

QCoro::Task<bool> runPlayInfo(Store& store, std::string fid,
                              std::shared_ptr<VideoSwitchOption> switchOptions) {
  const double start = CommonUtil::currentTimeMillis();
  TaskError error;
  try {
    QCoro::Task<CallResult<bool>> steps = playInfoSteps(store, fid, switchOptions, start);
    const CallResult<bool> done = co_await std::move(steps);
    // Success and a quiet stop (superseded, or a failure already shown) both return here. Only a
    // failed call goes on to the shared error handling below the try block.
    if (done) co_return *done;
    error = describeError(done.error());
  } catch (...) {
    error = describeError(std::current_exception());
  }
  // The failure is still recorded, but failLoad is avoided because it would show the old video's
  // error over the new one.
  if (superseded(switchOptions)) {
    Trelk::fail(failureRecord(effects_keys::kPlayInfoFailed, TrelkCode::videoInfo, start,
                              std::to_string(error.code), fid, error.text, error.type));
    co_return false;
  }
  failLoad(store, effects_keys::kPlayInfoFailed, fid, start, error);
  co_return false;
}

QCoro::Task<bool> runPreviewPlayInfo(Store& store, MediaSource source) {
  const double start = CommonUtil::currentTimeMillis();
  TaskError error;
  try {
    QCoro::Task<CallResult<ClarityPreviewData>> asked = getPreviewPlayInfo(source);
    const CallResult<ClarityPreviewData> answer = co_await std::move(asked);
    if (answer) {
      std::optional<VideoList> entry = answer->getVideoList();
      // Caught by the catch-all below, so a preview without play information is recorded and shown
      // like a failed request.
      if (!entry) throw std::runtime_error("share preview without play information");
      PlayDataContent play;
      // A share preview offers a single entry, so the default index of 0 always points at it.
      play.data = std::vector<VideoList>{std::move(*entry)};
      play.playCookies = mergePlayCookies(desktopChannel().cookieText(),
                                          answer->data->setCookie.value_or(std::string()));
      updatePlayData(store, PlayDataSource::sharePreview, PlayAnswer::final, false,
                     std::move(play));
      succeed(effects_keys::kPreviewLoaded, TrelkCode::videoInfo, start);
      co_return true;
    }
    error = describeError(answer.error());
  } catch (...) {
    error = describeError(std::current_exception());
  }
  failLoad(store, effects_keys::kPreviewFailed, source.fid.value_or(std::string()), start, error);
  co_return false;
}

void failFileInfo(const std::string& code, const std::string& fid, double start,
                  const std::string& text, const std::string& stack) {
  Trelk::fail(failureRecord(effects_keys::kFileInfoFailed, TrelkCode::fileInfo, start, code, fid,
                            text, stack));
}

Json valueOrNull(const auto& value) {
  // An absent value is sent as an explicit null, so the parameter's key is present in each report.
  return value ? Json(*value) : Json(nullptr);
}

void fileLoaded(Store& store, const FileInfo& info, double start) {
  JsonMap params;
  params[std::string(effects_keys::kVMode)] = effects_keys::kPage;
  params[std::string(effects_keys::kVTitle)] = valueOrNull(info.fileName);
  params[std::string(effects_keys::kVSize)] = valueOrNull(info.size);
  params[std::string(effects_keys::kFileId)] = valueOrNull(info.fid);
  params[std::string(effects_keys::kFileSource)] = valueOrNull(info.fileSource);
  params[std::string(effects_keys::kVTime)] = valueOrNull(info.duration);
  bridge4uvo().baseParams(std::move(params));
  UpdateFileInfoAction action;
  // The store's action gets empty text for absent values, unlike the parameters above, which get
  // null.
  action.pdirFid = info.pdirFid.value_or(std::string());
  action.fid = info.fid.value_or(std::string());
  action.fileName = info.fileName.value_or(std::string());
  action.fileSource = info.fileSource.value_or(std::string());
  store.dispatch(std::move(action));
  succeed(effects_keys::kFileInfoLoaded, TrelkCode::fileInfo, start);
}

// The steps of a file-information load: the file's, its folder's, then the
// video manager and the store; the call that failed, if one did.
QCoro::Task<CallResult<void>> fileInfoSteps(Store& store, std::string fid,
                                            std::shared_ptr<VideoSwitchOption> switchOptions,
                                            double start) {
  QCoro::Task<CallResult<FileInfoResult>> asked = getFileInfo(fid);
  const CallResult<FileInfoResult> called = co_await std::move(asked);
  if (!called) co_return std::unexpected(called.error());
  const FileInfoResult& answer = *called;
  // An absent code counts as 0. An answer with code 0 but no data also fails, and its record then
  // carries the code 0.
  const bool failed = answer.code.value_or(0) != 0 || !answer.data;
  // A superseded load sends only its record: the video manager and the
  // store hold the new video.
  const auto recordOnly = [&] {
    if (failed) {
      failFileInfo(std::to_string(answer.code.value_or(0)), fid, start,
                   answer.message.value_or(std::string()), std::string());
    } else {
      succeed(effects_keys::kFileInfoLoaded, TrelkCode::fileInfo, start);
    }
  };
  if (superseded(switchOptions)) {
    recordOnly();
    co_return CallResult<void>();
  }
  const std::optional<std::string> folder = answer.data ? answer.data->pdirFid : std::nullopt;
  // For a file directly under the root no folder is requested, and the parent information stays
  // empty as runFileInfo set it.
  if (folder && *folder != effects_keys::kRootFid) {
    QCoro::Task<CallResult<FileInfoResult>> askedParent = getFileInfo(*folder);
    CallResult<FileInfoResult> parent = co_await std::move(askedParent);
    if (!parent) co_return std::unexpected(std::move(parent.error()));
    // Checked a second time because the switch may have been abandoned during the folder request,
    // after the first check passed.
    if (superseded(switchOptions)) {
      recordOnly();
      co_return CallResult<void>();
    }
    videoManager().setParentFileInfo(std::move(parent->data));
  }
  // Set before the observers are notified, so that they find the new information in the manager.
  // They are notified after a failed answer too, when the manager holds no file information.
  if (!failed) videoManager().setFileInfo(*answer.data);
  videoObservers().notifyDidUpdateFileInfo();
  if (failed) {
    failFileInfo(std::to_string(answer.code.value_or(0)), fid, start,
                 answer.message.value_or(std::string()), std::string());
  } else {
    fileLoaded(store, *answer.data, start);
  }
  co_return CallResult<void>();
}

QCoro::Task<> runFileInfo(Store& store, std::string fid,
                          std::shared_ptr<VideoSwitchOption> switchOptions) {
  const double start = CommonUtil::currentTimeMillis();
  VideoManager& manager = videoManager();
  // Cleared before the first wait, so nobody reads the previous file's or folder's information
  // while this load runs.
  manager.setFileInfo(std::nullopt);
  manager.setParentFileInfo(std::nullopt);
  TaskError error;
  try {
    QCoro::Task<CallResult<void>> steps = fileInfoSteps(store, fid, switchOptions, start);
    const CallResult<void> done = co_await std::move(steps);
    if (done) co_return;
    error = describeError(done.error());
  } catch (...) {
    error = describeError(std::current_exception());
  }
  // A failure is recorded for the old video as for any other.
  failFileInfo(std::to_string(error.code), fid, start, error.text, error.type);
}

// The record of a failed audio-information load; it gives no audio.
std::nullopt_t audioInfoFailed(const TaskError& error) {
  Trelk::logError(error.text, error.type,
                  std::string(error.http ? effects_keys::kHttpError : effects_keys::kUnknownError));
  // Returned as std::nullopt_t so that a caller can pass the result straight to co_return as its
  // empty optional.
  return std::nullopt;
}

template <class T>
const T& required(const std::optional<T>& value, const char* name) {
  // The exception ends in runAudioInfo's catch-all, which logs it and gives no audio. The returned
  // reference points into the argument, which must stay alive.
  if (!value) throw JsonTypeError(std::string("type error: the audio answer has no ") + name);
  return *value;
}

QCoro::Task<std::optional<AudioRequestData>> runAudioInfo(Store& store, std::string fid) {
  TaskError error;
  try {
    QCoro::Task<CallResult<AudioData>> asked = getAudioPlayInfo(fid);
    const CallResult<AudioData> answer = co_await std::move(asked);
    if (!answer) co_return audioInfoFailed(describeError(answer.error()));
    AudioRequestData data = required(answer->data, "data");
    UpdateFileInfoAction action;
    // These four are checked before the dispatch, so a missing one leaves the store's file
    // information as it was. The plain dereferences further down rely on these checks.
    action.pdirFid = required(data.pdirFid, "pdir_fid");
    action.fid = required(data.fid, "fid");
    action.fileName = required(data.fileName, "file_name");
    action.fileSource = required(data.fileSource, "file_source");
    store.dispatch(std::move(action));

    JsonMap params;
    params[std::string(effects_keys::kFid)] = *data.fid;
    params[std::string(effects_keys::kPlayListType)] = effects_keys::kSameDir;
    params[std::string(effects_keys::kAudioUrl)] = required(data.audioUrl, "audio_url");
    params[std::string(effects_keys::kFileSource)] = *data.fileSource;
    params[std::string(effects_keys::kVTitle)] = *data.fileName;
    bridge4uvo().baseParams(std::move(params));

    const std::int64_t duration = required(data.duration, "duration");
    const std::int64_t time =
        required(required(data.lastPlayInfo, "last_play_info").time, "last_play_info.time");
    // Close to the end playback restarts. With a duration of 600 the threshold is 10: a time of
    // 595 leaves 5 and becomes 0, while 590 leaves exactly 10 and is kept. Unlike for videos,
    // there is no minimum duration.
    if (duration - time < resumeThreshold(duration)) data.lastPlayInfo->time = 0;
    co_return data;
  } catch (...) {
    error = describeError(std::current_exception());
  }
  co_return audioInfoFailed(error);
}

// One half of the folder's audio list, or how it failed: the call, or
// reading its answer.
struct Half {
  // fetchHalf fills one of these three: the answer, the call's error, or the exception thrown
  // along the way.
  std::optional<AudioListData> answer;
  std::optional<CallError> failure;
  std::exception_ptr fault;
};

// Holds `current` by reference across a wait, so the caller must keep it alive until the task
// ends. Exceptions are stored, not thrown, which lets the caller await both halves before it
// judges either.
QCoro::Task<Half> fetchHalf(const AudioRequestData& current, std::string_view direction) {
  Half half;
  try {
    std::string fileName = current.fileName.value_or(std::string());
    std::string fid = current.fid.value_or(std::string());
    std::string pdirFid = current.pdirFid.value_or(std::string());
    QCoro::Task<CallResult<AudioListData>> asked = getAudioPlayList(
        std::move(fileName), std::string(direction), std::move(fid), std::move(pdirFid));
    CallResult<AudioListData> answer = co_await std::move(asked);
    if (answer) {
      half.answer = std::move(*answer);
    } else {
      half.failure = std::move(answer.error());
    }
  } catch (...) {
    half.fault = std::current_exception();
  }
  co_return half;
}

// An HTTP error is recorded and gives no half. Anything else is not this
// task's to handle and is raised to its caller: a fault as it is, a call
// that failed without an answer as its request error.
void checkHalf(const Half& half) {
  if (half.fault) std::rethrow_exception(half.fault);
  if (!half.failure) return;
  const TaskError error = describeError(*half.failure);
  // Throws out of runAudioPlayList, which has no handler, so the list and index are not
  // dispatched.
  if (!error.http) throw half.failure->error;
  Trelk::logError(error.text, error.type, std::string(effects_keys::kHttpError));
}

bool usable(const Half& half) {
  // An absent code counts as success; a half whose HTTP error was logged has no answer and is not
  // usable.
  return half.answer && half.answer->code.value_or(0) == 0;
}

AudioRequestDataList entryOf(const AudioRequestData& audio) {
  Json json = audio.toJson();
  // These two keys are removed before the conversion, so the list entry is read from JSON without
  // them.
  json.erase("audio_url");
  json.erase("event_extra");
  return AudioRequestDataList::fromJson(json);
}

QCoro::Task<> runAudioPlayList(Store& store, AudioRequestData current, bool requestPlaylist) {
  std::vector<AudioRequestDataList> playList;
  bool fetched = false;
  if (requestPlaylist) {
    // Both halves are asked for at once.
    QCoro::Task<Half> beforeTask = fetchHalf(current, effects_keys::kBefore);
    QCoro::Task<Half> afterTask = fetchHalf(current, effects_keys::kAfter);
    // Both tasks are awaited before either is checked. If checkHalf threw while the second still
    // ran, that task would be left with a reference to a destroyed `current`.
    const Half before = co_await std::move(beforeTask);
    const Half after = co_await std::move(afterTask);
    checkHalf(before);
    checkHalf(after);
    if (usable(before) && usable(after)) {
      fetched = true;
      // value_or returns a temporary here; binding it to a const reference keeps it alive to the
      // end of the block.
      const auto& earlier = before.answer->data.value_or(std::vector<AudioRequestDataList>());
      // The earlier half is taken in reverse: a before answer of c, b, a and an after answer of d,
      // e give a, b, c, d, e.
      playList.assign(earlier.rbegin(), earlier.rend());
      const auto& later = after.answer->data.value_or(std::vector<AudioRequestDataList>());
      playList.insert(playList.end(), later.begin(), later.end());
    }
  }
  // One unusable half discards the other as well, and the list is then just the current audio, as
  // when no playlist was requested.
  if (!fetched) playList = {entryOf(current)};

  int idx = 0;
  if (requestPlaylist) {
    const auto found =
        std::find_if(playList.begin(), playList.end(),
                     [&](const AudioRequestDataList& entry) { return entry.fid == current.fid; });
    if (found != playList.end()) {
      // The index is taken before the erase. When both halves contain the current audio c, the
      // list a, b, c, c, d gives index 2; erasing that copy moves the other one to index 2, so the
      // index still points at c.
      idx = static_cast<int>(found - playList.begin());
      if (playList.size() > 1) playList.erase(found);
    }
  }

  // Counted after the duplicate handling and before the list is moved into the action, which would
  // leave it unspecified.
  const auto size = static_cast<std::int64_t>(playList.size());
  bridge4uvo().baseParams(
      JsonMap{{std::string(effects_keys::kPlayListType), effects_keys::kSameDir},
              {std::string(effects_keys::kPlayListSize), size}});
  bridge4uvo().exposure(std::string(effects_keys::kAudioPlaylist),
                        JsonMap{{std::string(effects_keys::kC), effects_keys::kFunction},
                                {std::string(effects_keys::kD), effects_keys::kPlaylist},
                                {std::string(effects_keys::kNum), size}});
  UpdateAudioListAction list;
  list.playList = std::move(playList);
  // The list goes before the index, because the index refers to a position in the new list.
  store.dispatch(std::move(list));
  store.dispatch(UpdateCurAudioIndexAction(idx));
}

}  // namespace

std::int64_t resumeThreshold(std::int64_t duration) {
  // Limits are inclusive: 500 gives 5, 501 gives 10, 3600 gives 30, and 3601 passes every step and
  // gets the long threshold of 60.
  for (const auto& step : kThresholds) {
    if (duration <= step.duration) return step.threshold;
  }
  return kLongThreshold;
}

std::int64_t updateLastPlayInfo(const ClarityData& answer) {
  if (!answer.data) return 0;
  // Taken from the first entry that has a duration. If none has one it stays 0, which is below the
  // minimum, so playback starts at the beginning.
  std::int64_t duration = 0;
  for (const auto& entry : answer.data->videoList.value_or(std::vector<VideoList>())) {
    if (entry.videoInfo && entry.videoInfo->duration) {
      duration = entry.videoInfo->duration->toInt();
      break;
    }
  }
  const auto& last = answer.data->lastPlayInfo;
  const std::int64_t position = last ? last->time.value_or(0) : 0;
  // With a duration of 1200 the threshold is 30: position 1170 leaves 30 and is kept, 1171 leaves
  // 29 and gives 0. A position past the end makes the difference negative and also gives 0.
  if (duration >= kMinResumeDuration && duration - position >= resumeThreshold(duration)) {
    return position;
  }
  return 0;
}

std::optional<std::string> findCurrentResolution(const std::optional<V2PlayData>& data) {
  const std::optional<std::string> defaultResolution =
      data ? data->defaultResolution : std::nullopt;
  std::optional<Level> target;
  if (VideoUserInheritCMS::enableInheritResolution()) {
    const auto options = videoQueries().userSelectOptions();
    if (options && options->resolution) {
      target = CloudVideoResolutionUtils::levelFromId(*options->resolution);
    }
  }
  // With inheritance switched off or no usable choice, the answer's default applies, and neither
  // the statistic nor the monitor event is sent.
  if (!target) return defaultResolution;
  const std::string targetId = CloudVideoResolutionUtils::idFromLevel(target).value_or("");

  std::vector<std::string> available;
  if (data) {
    for (const auto& entry : data->videoList.value_or(std::vector<VideoList>())) {
      const bool hasUrl = entry.videoInfo && entry.videoInfo->url && !entry.videoInfo->url->empty();
      // An entry counts only when it is marked accessible, has a non-empty address and names its
      // resolution; an absent mark counts as not accessible.
      if (entry.accessable.value_or(false) && hasUrl && entry.resolution()) {
        available.push_back(*entry.resolution());
      }
    }
  }
  std::optional<std::string> inherited;
  // Searches downwards from the chosen level and so never picks a higher one. With target level 3
  // and only levels 4 and 1 available, 3 and 2 miss and 1 is taken. This relies on the
  // enumerators' numeric order, with 0 as the last one tried.
  for (int level = static_cast<int>(*target); level >= 0 && !available.empty(); --level) {
    const auto id = CloudVideoResolutionUtils::idFromLevel(static_cast<Level>(level));
    if (id && std::find(available.begin(), available.end(), *id) != available.end()) {
      inherited = id;
      break;
    }
  }

  JsonMap values;
  values[std::string(effects_keys::kInheritedQuality)] = inherited.value_or(std::string());
  values[std::string(effects_keys::kTargetQuality)] = targetId;
  // "2" means nothing could be inherited, "0" that the chosen resolution itself was available, and
  // "1" that a lower one took its place.
  values[std::string(effects_keys::kInheritType)] = !inherited               ? "2"
                                                    : *inherited == targetId ? "0"
                                                                             : "1";
  if (!inherited) values[std::string(effects_keys::kFailureReason)] = "0";
  VideoUserInheritStat::inheritResolution(values);
  Monitor monitor;
  monitor.msg = std::string(effects_keys::kAutoResolution);
  monitor.code = TrelkCode::userSelectOptions;
  monitor.c1 = videoQueries().userSelectOptionsKey();
  monitor.c2 =
      "target_quality:" + targetId + ", inherited_quality:" + inherited.value_or(std::string());
  Trelk::event(inherited.has_value(), monitor);
  // When no level at or below the choice is available, the default is used, even though the
  // attempt was reported above as failed.
  return inherited ? inherited : defaultResolution;
}

std::string mergePlayCookies(const std::string& cookieText, const std::string& setCookieText) {
  const bool enabled = CMSServiceShared().getValue<bool>(cms_keys::kSetCookieEnable).value_or(true);
  // A switch that is absent counts as on. Without new cookies the text is returned unchanged, with
  // no separator added.
  if (!enabled || setCookieText.empty()) return cookieText;
  const std::vector<std::string> cookies = cookiesOf(setCookieText);
  if (cookies.empty()) return cookieText;
  std::string merged = cookieText;
  // Adds a separator only where one is missing: "u=1" and "u=1;" merged with a=1 and b=2 both give
  // "u=1;a=1;b=2".
  if (!merged.ends_with(';')) merged += ';';
  for (std::size_t i = 0; i < cookies.size(); ++i) {
    if (i > 0) merged += ';';
    merged += cookies[i];
  }
  return merged;
}

ThunkOf<bool> playInfo(std::string fid, VideoFromType videoFrom,
                       std::shared_ptr<VideoSwitchOption> switchOptions) {
  // The origin of the switch does not change the request.
  (void)videoFrom;
  // The coroutine takes the id and the options by value, so its frame owns them and does not
  // depend on this lambda's captures after the first suspension. The store is held by reference
  // and must outlive the task.
  return ThunkOf<bool>{"playInfo", [fid = std::move(fid), switchOptions](Store& store) {
                         return runPlayInfo(store, fid, switchOptions);
                       }};
}

ThunkOf<bool> previewPlayInfo(MediaSource source) {
  return ThunkOf<bool>{"previewPlayInfo", [source = std::move(source)](Store& store) {
                         return runPreviewPlayInfo(store, source);
                       }};
}

Thunk fileInfo(std::string fid, std::shared_ptr<VideoSwitchOption> switchOptions) {
  return Thunk{"fileInfo", [fid = std::move(fid), switchOptions](Store& store) {
                 return runFileInfo(store, fid, switchOptions);
               }};
}

ThunkOf<std::optional<AudioRequestData>> audioInfo(std::string fid) {
  return ThunkOf<std::optional<AudioRequestData>>{
      "audioInfo", [fid = std::move(fid)](Store& store) { return runAudioInfo(store, fid); }};
}

Thunk audioPlayList(AudioRequestData current, bool requestPlaylist) {
  // The audio data is copied into the coroutine for each run; both halves of the list then refer
  // to that copy.
  return Thunk{"audioPlayList", [current = std::move(current), requestPlaylist](Store& store) {
                 return runAudioPlayList(store, current, requestPlaylist);
               }};
}

}  // namespace vorna
