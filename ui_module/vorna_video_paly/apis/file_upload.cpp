/*
 * Uploads a file in steps: hash it, announce it to the service, post it as a form to the storage
 * address the service names, then report completion. formUploadFile hashes and then runs
 * uploadSteps, which leaves at the first step that fails, is cancelled or makes the rest
 * unnecessary. The announcement's answer supplies the address, the form fields, the task and the
 * final fid, so the order is fixed. One cancel token serves all the requests, and exceptions
 * thrown by the steps become a failed result in formUploadFile.
 */
#include "vorna_video_paly/apis/file_upload.h"

#include <qcoro/qcorosignal.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <chrono>

#include "tulo/clock.h"
#include "tulo/event_loop.h"
#include "tulo/ui/http_overrides.h"
#include "vorna_video_paly/utils/biz_dev_tools.h"
#include "vorna_video_paly/utils/console.h"
#include "vorna_video_paly/utils/loopback_host.h"
#include "vorna_video_paly/utils/request.h"

namespace vorna {
namespace {

constexpr std::string_view kFileUploadTag = "FileUpload";
constexpr const char* kPrePath = "/1/clouddrive/file/formupload/pre";
constexpr const char* kFinishPath = "/1/clouddrive/file/upload/finish";
constexpr qint64 kBlockSize = 10240;
// Reported for failures found on this side: an unreadable file, a refused storage address, a data
// format error or an exception.
constexpr std::int64_t kOtherError = -1;
// The code of a storage answer other than 200: the pre-upload answer's,
// which was 0 to get this far.
constexpr std::int64_t kStorageFailed = 0;

// Whether the handle was cancelled; noticed after each step.
bool cancelled(const std::shared_ptr<dio::CancelToken>& token) {
  return token && token->isCancelled();
}

// The answer object of a call; anything else is an unexpected answer.
const JsonMap& answerOf(const dio::Response& response) {
  // The exception ends in formUploadFile as failed(-1). The returned reference points into
  // `response`, which must outlive it.
  if (!response.data.is_object()) throw std::runtime_error("the answer is not a JSON object");
  return response.data.get_ref<const JsonMap&>();
}

QCoro::Task<CallResult<dio::Response>> post(const char* path, Json body,
                                            std::shared_ptr<dio::CancelToken> token) {
  // `path` is held as a bare pointer in the coroutine, so it must point to lasting text such as
  // the constants above.
  RequestArgs args;
  args.method = DioMethod::post;
  args.data = std::move(body);
  args.cancelToken = std::move(token);
  QCoro::Task<CallResult<dio::Response>> pending = service().call(path, std::move(args));
  co_return co_await std::move(pending);
}

QHttpPart textPart(const std::string& name, const std::string& value) {
  QHttpPart part;
  part.setHeader(QNetworkRequest::ContentDispositionHeader,
                 QString("form-data; name=\"%1\"").arg(QString::fromStdString(name)));
  part.setBody(QByteArray::fromStdString(value));
  return part;
}

// Posts the form to the storage address with a client of its own, made by
// the platform's HTTP client factory like every other one (so that request
// monitors see it): no cookies, none of the request layer's headers, queries
// or retries, no redirects (the signed policy stays with the address the
// service named).
// How the transfer to the storage address ended: cancelled, or with the HTTP
// status (none when no answer came).
struct Transferred {
  bool canceled = false;
  std::optional<int> status;
};

QCoro::Task<Transferred> transfer(std::string url, UploadForm form,
                                  std::shared_ptr<dio::CancelToken> token) {
  auto multiPart = std::make_unique<QHttpMultiPart>(QHttpMultiPart::FormDataType);
  for (const auto& [name, value] : form.fields) multiPart->append(textPart(name, value));
  // Owned by multiPart, so it is freed with the form, also when the open below throws.
  auto* file = new QFile(QString::fromStdString(form.file), multiPart.get());
  if (!file->open(QIODevice::ReadOnly)) throw std::runtime_error("the file cannot be read");
  QHttpPart filePart;
  filePart.setHeader(QNetworkRequest::ContentDispositionHeader, "form-data; name=\"file\"");
  filePart.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
  // The size measured while hashing, the same figure the service was told in the pre-upload
  // request.
  filePart.setHeader(QNetworkRequest::ContentLengthHeader, QVariant::fromValue(form.size));
  filePart.setBodyDevice(file);
  multiPart->append(filePart);

  // Owned by the coroutine frame, so the client lasts until the reply has finished and been read.
  const std::unique_ptr<QNetworkAccessManager> network(tulo::ui::createHttpClient());
  QNetworkRequest request(QUrl(QString::fromStdString(url)));
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  QPointer<QNetworkReply> reply = network->post(request, multiPart.get());
  // The body is read while it is being sent, so the form must live as long as the reply; as its
  // child it is deleted with it.
  multiPart.release()->setParent(reply);
  std::uint64_t listener = 0;
  if (token) {
    // Aborted from the event loop, not inside the cancelling caller.
    listener = token->onCancel([reply] {
      tulo::postTask(reply.data(), [reply] {
        if (reply) reply->abort();
      });
    });
  }
  co_await qCoro(reply.data(), &QNetworkReply::finished);
  // The token serves the later finish request too and may outlive this transfer, so the listener
  // must not stay on it.
  if (token) token->removeListener(listener);
  reply->deleteLater();
  // Checked before the status, so a cancelled transfer counts as cancelled even if an answer had
  // arrived.
  if (cancelled(token)) co_return Transferred{true, std::nullopt};
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) co_return Transferred{};
  co_return Transferred{false, status.toInt()};
}

// Sorts a failed call, most specific case first: a cancel is not a failure, a format error gives
// -1, and an error answer with a JSON object passes on its own code, so a body of {"code":41}
// gives failed(41). Without such a body the result has no code.
UploadFileResult failedRequest(const dio::DioException& error) {
  if (error.type == dio::DioExceptionType::cancel) return UploadFileResult::canceled();
  if (error.dataFormatError) return UploadFileResult::failed(kOtherError);
  if (error.response && error.response->data.is_object()) {
    const JsonMap& body = error.response->data.get_ref<const JsonMap&>();
    return UploadFileResult::failed(ToolsExt::getInt(body, "code"));
  }
  return UploadFileResult::failed(std::nullopt);
}

QCoro::Task<UploadFileResult> uploadSteps(FileCheckSumResult sums, std::string file,
                                          std::shared_ptr<dio::CancelToken> token,
                                          std::string fileName, JsonMap extra) {
  Json body = Json::object();
  body["size"] = sums.size;
  body["md5"] = sums.md5;
  body["sha1"] = sums.sha1;
  body["file_name"] = fileName;
  // The folder alone, without the file name: for "/a/b/c.jpg" it is "/a/b".
  body["file_local_path"] = QFileInfo(QString::fromStdString(file)).absolutePath().toStdString();
  body["format_type"] = "image/jpg";
  body["same_path_reuse"] = true;
  // Applied last, so an entry in `extra` replaces a fixed field of the same name, such as
  // format_type.
  for (const auto& [key, value] : extra) body[key] = value;
  QCoro::Task<CallResult<dio::Response>> pre = post(kPrePath, std::move(body), token);
  const CallResult<dio::Response> preAnswer = co_await std::move(pre);
  if (!preAnswer) co_return failedRequest(preAnswer.error().error);
  // A cancel may come after the answer has arrived, when the call itself no longer reports it.
  if (cancelled(token)) co_return UploadFileResult::canceled();

  const JsonMap& answer = answerOf(*preAnswer);
  const std::int64_t code = ToolsExt::getInt(answer, "code");
  auto data = answer.find("data");
  // Missing or null data fails even when the code is 0, and the result then carries that 0.
  if (code != 0 || data == answer.end() || data->second.is_null())
    co_return UploadFileResult::failed(code);
  const UploadPreData preData = UploadPreData::fromJson(data->second);
  const std::string fid = preData.fid.value_or("");
  // The service already has the content, so neither the transfer nor the finish call is needed.
  // With an empty fid the upload goes on.
  if (preData.finish.value_or(false) && !fid.empty()) co_return UploadFileResult::success(fid);

  const std::string url = preData.uploadUrl.value_or("");
  // Checked before the form is built, so the policy and signature are not sent to a refused
  // address.
  if (!isSecureOrLoopbackUrl(url)) {
    VnConsole::error("the storage address is refused: " + url, kFileUploadTag);
    co_return UploadFileResult::failed(kOtherError);
  }
  QCoro::Task<Transferred> sent = transfer(url, _getUploadParam(preData, file, sums.size), token);
  const Transferred transferred = co_await std::move(sent);
  if (transferred.canceled) co_return UploadFileResult::canceled();
  // No HTTP status means no answer came, so there is no code to report.
  if (!transferred.status) co_return UploadFileResult::failed(std::nullopt);
  if (*transferred.status != 200) co_return UploadFileResult::failed(kStorageFailed);

  // Ties the finish call to the pre-upload answer; obj_key is the same value the form sent as
  // `key`.
  Json finishBody = Json::object();
  finishBody["task_id"] = preData.taskId.value_or("");
  finishBody["obj_key"] = preData.objKey.value_or("");
  QCoro::Task<CallResult<dio::Response>> finish = post(kFinishPath, std::move(finishBody), token);
  const CallResult<dio::Response> finishAnswer = co_await std::move(finish);
  if (!finishAnswer) co_return failedRequest(finishAnswer.error().error);
  if (cancelled(token)) co_return UploadFileResult::canceled();
  const std::int64_t finishCode = ToolsExt::getInt(answerOf(*finishAnswer), "code");
  if (finishCode != 0) co_return UploadFileResult::failed(finishCode);
  // The fid comes from the pre-upload answer; of the finish answer only the code is read.
  co_return UploadFileResult::success(fid);
}

}  // namespace

UploadFileResult UploadFileResult::success(std::string fid) {
  return UploadFileResult{UploadFileStatus::success, std::move(fid), std::nullopt};
}

// An empty `code` means that no answer supplied one.
UploadFileResult UploadFileResult::failed(std::optional<std::int64_t> code) {
  return UploadFileResult{UploadFileStatus::failed, "", code};
}

UploadFileResult UploadFileResult::canceled() {
  return UploadFileResult{UploadFileStatus::canceled, "", std::nullopt};
}

// Computes both digests in one pass over the file, as lowercase hex, and returns nothing when the
// file cannot be opened or read to its end. An empty file is valid: the loop is skipped and the
// size is 0.
std::optional<FileCheckSumResult> _checkFileSum(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.exists() || !file.open(QIODevice::ReadOnly)) return std::nullopt;
  const qint64 length = file.size();
  QCryptographicHash md5(QCryptographicHash::Md5);
  QCryptographicHash sha1(QCryptographicHash::Sha1);
  qint64 done = 0;
  // Reads up to the length taken at the start: 25000 bytes are read as 10240, 10240 and 4520.
  // Short reads are fine because `done` counts the bytes actually received.
  while (done < length) {
    const QByteArray block = file.read(std::min(kBlockSize, length - done));
    // No data before the expected end, as when the file shrank meanwhile, would otherwise loop
    // forever.
    if (block.isEmpty()) return std::nullopt;
    md5.addData(block);
    sha1.addData(block);
    done += block.size();
  }
  return FileCheckSumResult{md5.result().toHex().toStdString(), sha1.result().toHex().toStdString(),
                            length};
}

UploadForm _getUploadParam(const UploadPreData& preData, const std::string& file,
                           std::int64_t size) {
  // Missing parts fall back to defaults, so their fields are still sent, with empty values where
  // nothing is known.
  const UploadAuth auth = preData.uploadAuth.value_or(UploadAuth{});
  const Callback callback = preData.callback.value_or(Callback{});
  const std::string callbackText = callback.toJson().dump();
  UploadForm form;
  // success_action_status asks the storage for 200, the one status uploadSteps accepts after the
  // transfer, so the two must change together.
  form.fields = {
      {"key", preData.objKey.value_or("")},
      {"policy", auth.policy.value_or("")},
      {"ZumoAccessKeyId", auth.keyId.value_or("")},
      {"success_action_status", "200"},
      {"signature", auth.authKey.value_or("")},
      {"callback", QByteArray::fromStdString(callbackText).toBase64().toStdString()},
  };
  form.file = file;
  form.size = size;
  return form;
}

QCoro::Task<UploadFileResult> formUploadFile(std::string file,
                                             std::shared_ptr<dio::CancelToken> cancelToken,
                                             std::string fileName, JsonMap extra) {
  const std::optional<FileCheckSumResult> sums = _checkFileSum(file);
  if (!sums) co_return UploadFileResult::failed(kOtherError);
  try {
    QCoro::Task<UploadFileResult> steps =
        uploadSteps(*sums, file, cancelToken, std::move(fileName), std::move(extra));
    // Awaited inside the try block, so that exceptions from the steps reach the catch below.
    co_return co_await std::move(steps);
  } catch (const std::exception& error) {
    VnConsole::error(std::string("upload failed: ") + error.what(), kFileUploadTag);
    co_return UploadFileResult::failed(kOtherError);
  }
}

QCoro::Task<UploadFileResult> uploadCourseImage(std::string path, std::string courseId,
                                                std::string videoFid,
                                                std::shared_ptr<dio::CancelToken> cancelToken) {
  // Wall time from the engine's clock, formatted below as local time to the second for the file
  // name.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      tulo::clock().wallNow().time_since_epoch());
  const std::string stamp =
      QDateTime::fromMSecsSinceEpoch(now.count()).toString("yyyyMMdd_HHmmss").toStdString();
  JsonMap extra;
  extra["upload_mode"] = 1002;
  extra["pdir_fid"] = "3";
  // For course id "c42" this is "/课件/c42".
  extra["dir_name"] = "/课件/" + courseId;
  extra["source"] = "rederoz-or:quick_course";
  // The nested pairs become JSON objects: display_extra holds the course type, the course id and
  // the video's fid.
  extra["file_extra"] = {
      {"display_extra",
       {{"course_type", 3}, {"course_id", courseId}, {"course_video_fid", videoFid}}}};
  // The entries of `extra` go into the pre-upload body; none of them has the name of a fixed field
  // there.
  QCoro::Task<UploadFileResult> upload = formUploadFile(
      std::move(path), std::move(cancelToken), "image_" + stamp + ".jpg", std::move(extra));
  co_return co_await std::move(upload);
}

}  // namespace vorna
