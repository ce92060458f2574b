/*
 * Sends the player's cloud requests through the shared service and turns the answers into typed
 * results. Play information takes the longest path: a request is decoded with its headers,
 * repeated while the answer names a gap and the switch options allow it, and the final answer's
 * set-cookie text is put into its data. That polling reaches the store through a sink held in one
 * static, so installPlayInfoSink has to run before it. Failed calls come back as values and a body
 * of the wrong shape is thrown, but the behaviour report logs both instead.
 */
#include "vorna_video_paly/apis/index.h"

#include <chrono>
#include <utility>

#include "vorna_video_paly/apis/api_keys.h"
#include "vorna_video_paly/trelk/trelk.h"
#include "vorna_video_paly/utils/cms.h"
#include "vorna_video_paly/utils/cms_keys.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/console.h"
#include "vorna_video_paly/utils/empty_slot.h"
#include "vorna_video_paly/utils/extensions.h"
#include "vorna_video_paly/utils/request.h"

namespace vorna {
namespace {

ClarityData decodePlayAnswer(const dio::Response& response) {
  ClarityData answer = ClarityData::fromJson(internal::answerObject(response.data));
  answer.headers = response.headers;
  return answer;
}

// The value is 0 at the start of polling and the elapsed milliseconds in the later reports; fid is
// the store's file id, not necessarily the requested one.
void sendPolling(bool failed, std::string_view msg, double value, const std::string& fid) {
  Monitor monitor;
  monitor.msg = std::string(msg);
  monitor.code = TrelkCode::videoPolling;
  monitor.value = value;
  monitor.c1 = fid;
  failed ? Trelk::fail(monitor) : Trelk::success(monitor);
}

std::int64_t nowMillis() {
  return static_cast<std::int64_t>(CommonUtil::currentTimeMillis());
}

// Built on the first call, so the slot probes and installPlayInfoSink reach a constructed sink
// whichever of them runs first.
PlayInfoSink& playInfoSink() {
  static PlayInfoSink held;
  return held;
}

// The constant exists for its initializer, which registers the probes. The lambdas look at the
// sink when called, so they see entries installed after registration.
[[maybe_unused]] const bool kPlayInfoSlots = internal::registerSlotProbes({
    {"PlayInfoSink.storeFid", [] { return static_cast<bool>(playInfoSink().storeFid); }},
    {"PlayInfoSink.showTranscoding",
     [] { return static_cast<bool>(playInfoSink().showTranscoding); }},
});

}  // namespace

void installPlayInfoSink(PlayInfoSink sink) {
  playInfoSink() = std::move(sink);
}

Json internal::answerObject(const Json& data) {
  if (data.is_object()) return data;
  if (data.is_string()) {
    // With exceptions switched off, malformed text yields a discarded value, which is not an
    // object and so falls through to the throw, as does valid JSON such as [1].
    Json decoded = Json::parse(data.get<std::string>(), nullptr, false);
    if (decoded.is_object()) return decoded;
  }
  throw JsonTypeError("type error: the answer's body is not a JSON object");
}

QCoro::Task<CallResult<ClarityData>> _requestVideoPlayInfo(std::string fid,
                                                           std::optional<JsonMap> body) {
  Json request = Json::object();
  request["fid"] = fid;
  request["resolutions"] = std::string(api_keys::kDefaultResolutions);
  request["supports"] = CMSServiceShared()
                            .getValue<std::string>(cms_keys::kCloudVideoSupports)
                            .value_or(std::string(api_keys::kDefaultSupports));
  // Applied after the defaults, so a caller's entry under the same key wins, even for fid; other
  // keys are added.
  if (body) {
    for (const auto& [key, value] : *body) request[key] = value;
  }
  RequestArgs args;
  args.method = DioMethod::post;
  args.data = std::move(request);
  QCoro::Task<CallResult<dio::Response>> sent =
      service().call(std::string(api_keys::kPlayPath), std::move(args));
  CallResult<dio::Response> answer = co_await std::move(sent);
  if (!answer) {
    // An error answer with a body is read as the envelope it carries.
    if (!answer.error().hasAnswer()) co_return std::unexpected(std::move(answer.error()));
    co_return decodePlayAnswer(*answer.error().error.response);
  }
  co_return decodePlayAnswer(*answer);
}

QCoro::Task<CallResult<std::optional<ClarityData>>> requestVideoPlayInfo(std::string fid,
                                                                         VideoPlayInfoArgs args) {
  // Taken before the first request, so that request's own time counts towards the polling limit
  // and the reported durations.
  const std::int64_t start = nowMillis();
  QCoro::Task<CallResult<ClarityData>> first = _requestVideoPlayInfo(fid, args.body);
  CallResult<ClarityData> called = co_await std::move(first);
  if (!called) co_return std::unexpected(std::move(called.error()));
  ClarityData answer = std::move(*called);
  const auto& options = args.switchOptions;
  // A switch cancelled while the answer was on its way: it is another
  // video's now, and nothing of it reaches the store or the video manager.
  // A final answer still goes back for the caller's record; one that would
  // need polling counts as cancelled.
  const auto cancelled = [&options] { return options && options->isCancel; };
  if (cancelled()) {
    if (needsPolling(answer, options)) co_return std::nullopt;
    if (answer.headers && answer.data)
      answer.data->setCookie = fetchSetCookiesFrom(*answer.headers);
    co_return answer;
  }
  if (needsPolling(answer, options)) {
    const PlayInfoSink& sink = playInfoSink();
    if (!sink.storeFid) reportEmptySlot("PlayInfoSink.storeFid");
    // Read once, so the reports of this polling run name the same file even if the store moves to
    // another one meanwhile.
    const std::string storeFid = sink.storeFid ? sink.storeFid() : std::string();
    sendPolling(false, api_keys::kPollingStart, 0.0, storeFid);
    if (sink.showTranscoding) {
      sink.showTranscoding();
    } else {
      reportEmptySlot("PlayInfoSink.showTranscoding");
    }
    while (true) {
      // The gap comes from the newest answer, so the pace can change between rounds: a gap of 3
      // waits 3 seconds. Zero, a negative value or missing metadata ends the loop as finished.
      const std::int64_t gap = answer.metaData ? answer.metaData->tq_gap() : 0;
      if (gap < 1) break;
      co_await Delay::delay(DurationUtil::second(gap));
      const auto elapsed = static_cast<double>(nowMillis() - start);
      // needsPolling returned true, so options is not null here; the flag may have changed during
      // the wait.
      if (options->isCancel) {
        sendPolling(false, api_keys::kPollingCancel, elapsed, storeFid);
        co_return std::nullopt;
      }
      // The limit is tested after a wait and before the next request, so a run can overshoot it by
      // the last request and the wait after it.
      if (nowMillis() - start > api_keys::kPollingLimitMs) {
        sendPolling(true, api_keys::kPollingTimeout, elapsed, storeFid);
        co_return answer;
      }
      QCoro::Task<CallResult<ClarityData>> again = _requestVideoPlayInfo(fid, args.body);
      called = co_await std::move(again);
      if (!called) co_return std::unexpected(std::move(called.error()));
      answer = std::move(*called);
      // Checked again because the switch can be abandoned while the request is in flight; without
      // this, a late answer would reach the caller as a success.
      if (cancelled()) {
        sendPolling(false, api_keys::kPollingCancel, static_cast<double>(nowMillis() - start),
                    storeFid);
        co_return std::nullopt;
      }
    }
    sendPolling(false, api_keys::kPollingSuccess, static_cast<double>(nowMillis() - start),
                storeFid);
  }
  if (answer.headers && answer.data) answer.data->setCookie = fetchSetCookiesFrom(*answer.headers);
  co_return answer;
}

bool needsPolling(const ClarityData& answer, const std::shared_ptr<VideoSwitchOption>& options) {
  return options && options->needPolling && answer.metaData && answer.metaData->tq_gap() > 0;
}

// Values "a=1" and "b=2" give "a=1; b=2". The separator depends on the text so far, so empty
// leading values add none.
std::string fetchSetCookiesFrom(const HttpHeaders& headers) {
  auto found = headers.find("set-cookie");
  if (found == headers.end()) return std::string();
  std::string text;
  for (const auto& value : found->second) {
    if (!text.empty()) text += "; ";
    text += value;
  }
  return text;
}

QCoro::Task<CallResult<FileInfoResult>> getFileInfo(std::string fid) {
  RequestArgs args;
  args.query["fid"] = std::move(fid);
  QCoro::Task<CallResult<dio::Response>> sent =
      service().call(std::string(api_keys::kFileInfoPath), std::move(args));
  CallResult<dio::Response> answer = co_await std::move(sent);
  // An error answer is handed back as a failure here, even when it has a body, unlike in
  // _requestVideoPlayInfo.
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return FileInfoResult::fromJson(internal::answerObject(answer->data));
}

QCoro::Task<CallResult<ClarityPreviewData>> getPreviewPlayInfo(MediaSource source) {
  RequestArgs args;
  args.query["fid"] = source.fid.value_or("");
  args.query["fid_token"] = source.fidToken.value_or("");
  args.query["stoken"] = source.stoken.value_or("");
  args.query["pwd_id"] = source.pwdId.value_or("");
  QCoro::Task<CallResult<dio::Response>> sent =
      service().call(std::string(api_keys::kPreviewPath), std::move(args));
  CallResult<dio::Response> answer = co_await std::move(sent);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  ClarityPreviewData preview = ClarityPreviewData::fromJson(internal::answerObject(answer->data));
  if (preview.data) preview.data->setCookie = fetchSetCookiesFrom(answer->headers);
  co_return preview;
}

// The body runs inside the try, so neither a failed call nor an exception reaches the awaiting
// code; both end as a console line.
QCoro::Task<> reportUserAct(std::int64_t position, std::string fid, std::string source) {
  try {
    Json body = Json::object();
    body["source"] = std::move(source);
    body["targets"] = Json::array({std::move(fid)});
    body["extra"] = Json::object({{"play_progress", position}});
    RequestArgs args;
    args.method = DioMethod::post;
    args.data = std::move(body);
    // Named, not temporaries of the co_await: g++ 12 may destroy those twice.
    std::string path(api_keys::kReportPath);
    QCoro::Task<CallResult<dio::Response>> sent = service().call(std::move(path), std::move(args));
    CallResult<dio::Response> answer = co_await std::move(sent);
    if (!answer) {
      VnConsole::error(answer.error().describe());
      co_return;
    }
    VnConsole::info(std::string(api_keys::kReportResultLine) + answer->body);
  } catch (const std::exception& error) {
    VnConsole::error(error.what());
  } catch (...) {
    VnConsole::error("reportUserAct failed");
  }
}

}  // namespace vorna
