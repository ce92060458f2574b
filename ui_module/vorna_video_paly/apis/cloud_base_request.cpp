/*
 * Sends cloud-drive requests and folds each result into a CloudResponse. sendGET and sendPOST only
 * prepare the arguments; the shared send awaits the request service and settles what counts as an
 * answer.
 */
#include "vorna_video_paly/apis/cloud_base_request.h"

#include "vorna_video_paly/utils/console.h"
#include "vorna_video_paly/utils/request.h"

namespace vorna {
namespace {

QCoro::Task<CloudResponse> send(std::string path, RequestArgs args) {
  // Stays empty when the call fails without an answer or throws; both cases then end in
  // CloudResponse::unknow().
  std::optional<dio::Response> answer;
  try {
    QCoro::Task<CallResult<dio::Response>> sent = service().call(std::move(path), std::move(args));
    CallResult<dio::Response> called = co_await std::move(sent);
    if (called) {
      answer = std::move(*called);
    } else if (called.error().hasAnswer()) {
      // An error answer is read as the envelope it carries.
      answer = std::move(called.error().error.response);
    }
  } catch (const std::exception& error) {
    // Only logged here: the caller sees the unknow() record and not the reason.
    VnConsole::error(std::string("cloud request failed: ") + error.what());
  }
  if (!answer) co_return CloudResponse::unknow();
  co_return CloudResponse(std::move(*answer));
}

}  // namespace

QCoro::Task<CloudResponse> sendGET(std::string path, JsonMap query) {
  RequestArgs args;
  args.query = std::move(query);
  co_return co_await send(std::move(path), std::move(args));
}

QCoro::Task<CloudResponse> sendPOST(std::string path, Json body) {
  RequestArgs args;
  args.method = DioMethod::post;
  args.data = std::move(body);
  co_return co_await send(std::move(path), std::move(args));
}

}  // namespace vorna
