/*
 * Runs one request at a time as a coroutine that starts in sendFlvRequest and ends in finish. In
 * between, exchange builds and enciphers the message, post sends it under a timer, and answerOf
 * maps the status and bytes to an Outcome. A failure inside the coroutine travels as an Outcome
 * without a video, whose code reaches the failure action. m_busy is set before the coroutine is
 * spawned and cleared just before the action runs. A network passed in is borrowed; otherwise
 * m_ownNetwork owns the one m_network points to.
 */
#include "vexo_video_plugin/vps/vps_controller.h"

#include <fmt/format.h>
#include <qcoro/qcorosignal.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include "tulo/clock.h"
#include "tulo/error_zone.h"
#include "tulo/event_loop.h"
#include "tulo/platform.h"
#include "tulo/ui/http_overrides.h"
#include "vexo_video_plugin/api/debug_log.h"
#include "vexo_video_plugin/vps/vps_names.h"

namespace vexo {

namespace {

// Equals the default code of an Outcome, so a missing cipher and a failure with no code of its own
// both report -1; only the message differs.
constexpr std::int64_t kFailure = -1;

}  // namespace

// --- endpoints and preloads -----------------------------------------------------------

VpsEndpoints VpsEndpoints::defaults() {
  return {QUrl(vps::names::kProductionBase), QUrl(vps::names::kTestBase),
          vps::names::kPlaceholderPageUrl};
}

QUrl VpsEndpoints::endpointFor(const VpsRequestInfo& info) const {
  QUrl url = info.isTest ? test : production;
  // setPath replaces just the path, so the scheme, host and port stay as configured.
  url.setPath(info.isTest ? vps::names::kTestPath : vps::names::kProductionPath);
  return url;
}

PreloadManager& PreloadManager::instance() {
  static PreloadManager manager;
  return manager;
}

// sendFlvRequest returns without calling either action when this is true, so an implementation
// that returns true must also see to delivering the result.
bool PreloadManager::hasPreloadVps(const VpsRequestInfo& /*info*/) const {
  return false;  // nothing is preloaded in this system
}

// --- the request ----------------------------------------------------------------------

vps::FLVRequestPb VpsController::buildFlvRequest(const VpsRequestInfo& info,
                                                 const std::string& pageUrl) {
  // Setting a required field, even to an empty text or zero, marks it as present. exchange checks
  // IsInitialized, so dropping a setter can stop the request before it is sent.
  vps::FLVRequestPb request;
  request.set_tavoid("");
  request.set_pageurl(pageUrl);
  request.set_resolution(info.resolution);
  request.set_maxresolution(vps::names::kMaxResolution);
  request.mutable_authinfo()->set_noauditcheck(0);
  // The pack's other required texts are empty, so the request is complete.
  vps::UsPackInfo* pack = request.mutable_packinfo();
  pack->set_sn("");
  // Every platform other than Android is sent as ios.
  pack->set_fr(tulo::currentPlatform() == tulo::Platform::Android ? vps::names::kAndroid
                                                                  : vps::names::kIos);
  pack->set_ver("");
  pack->set_bid("");
  pack->set_pfid("");
  vps::UsMobileInfo* mobile = request.mutable_mobileinfo();
  mobile->set_width(0);
  mobile->set_height(0);
  mobile->set_imei("");
  mobile->set_ua("");
  return request;
}

QByteArray VpsController::frame(const std::string& payload) {
  // All 16 header bytes start as zero and the loop overwrites the first four, leaving twelve
  // zeros. A payload of 100 bytes gives a body of 116.
  QByteArray body(vps::names::kHeaderSize, '\0');
  for (std::size_t i = 0; i < std::size(vps::names::kHeaderStart); ++i) {
    body[static_cast<int>(i)] = static_cast<char>(vps::names::kHeaderStart[i]);
  }
  body.append(payload.data(), static_cast<qsizetype>(payload.size()));
  return body;
}

// --- the exchange ---------------------------------------------------------------------

VpsController::VpsController(VpsRequestInfo info, SuccessAction onSuccess, FailureAction onFailure,
                             VpsEndpoints endpoints, std::shared_ptr<VpsCipher> cipher,
                             QNetworkAccessManager* network)
    : m_info(std::move(info)),
      m_onSuccess(std::move(onSuccess)),
      m_onFailure(std::move(onFailure)),
      m_endpoints(std::move(endpoints)),
      m_cipher(std::move(cipher)),
      m_ownNetwork(network ? nullptr : tulo::ui::createHttpClient()),
      m_network(network ? network : m_ownNetwork.get()) {}

// Defaulted here because the header only forward-declares QNetworkAccessManager, and destroying
// m_ownNetwork needs the complete type.
VpsController::~VpsController() = default;

void VpsController::sendFlvRequest() {
  if (PreloadManager::instance().hasPreloadVps(m_info)) return;
  if (m_busy) return;
  // Without a cipher the failure action runs inside this call, and m_busy stays false.
  if (!m_cipher) {
    debugPrint("vps: no cipher, request not sent");
    if (m_onFailure) m_onFailure(kFailure, vps::names::kNeedEncryptMethod, m_info);
    return;
  }
  m_busy = true;
  // shared_from_this needs a shared_ptr that already owns the controller; without one it throws
  // std::bad_weak_ptr.
  tulo::spawn(exchange(shared_from_this()));
}

// `self` keeps the controller alive until the exchange has ended.
QCoro::Task<> VpsController::exchange([[maybe_unused]] std::shared_ptr<VpsController> self) {
  Outcome outcome;
  try {
    std::string payload;
    const vps::FLVRequestPb request = buildFlvRequest(m_info, m_endpoints.pageUrl);
    std::optional<std::string> enciphered;
    // A missing required field, a failed serialization or a refusing cipher leaves `enciphered`
    // empty; nothing is sent and the outcome keeps its default -1.
    if (request.IsInitialized() && request.SerializeToString(&payload)) {
      enciphered = m_cipher->encipher(payload);
    }
    if (enciphered) {
      outcome = co_await post(frame(*enciphered));
    } else {
      debugPrint("vps: the request could not be built");
    }
  } catch (const std::exception& e) {
    debugPrint(fmt::format("vps: {}", e.what()));
    outcome = Outcome{};
  }
  // Stays outside the try block, so an exception thrown by an action cannot lead to a second
  // action.
  finish(outcome);
}

QCoro::Task<VpsController::Outcome> VpsController::post(QByteArray body) {
  QNetworkRequest request(m_endpoints.endpointFor(m_info));
  request.setRawHeader(vps::names::kVersionHeader, vps::names::kVersion);
  request.setRawHeader(vps::names::kAcceptEncodingHeader, vps::names::kAcceptEncoding);
  request.setHeader(QNetworkRequest::ContentTypeHeader, vps::names::kContentType);
  request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
  // A redirect is not followed: a 302 comes back as the status and ends as a failure with code
  // 302.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  QPointer<QNetworkReply> reply = m_network->post(request, body);

  // One engine-clock timer: the connect time-out until the request has gone
  // out, then the receive time-out, restarted whenever data arrives.
  bool timedOut = false;
  tulo::Timer guard;
  // Each call replaces the running timer, so the limit applies to the gap between events and not
  // to the whole exchange: data arriving every 9 seconds never trips the 10-second limit. The
  // abort is posted as a task, and the QPointer check covers a reply deleted before that task
  // runs.
  auto arm = [&](std::chrono::milliseconds limit) {
    guard = tulo::Timer::singleShot(limit, [&timedOut, reply] {
      timedOut = true;
      tulo::postTask(reply.data(), [reply] {
        if (reply) reply->abort();
      });
    });
  };
  arm(kConnectTimeout);
  // Both handlers use `arm` by reference, which lives in this coroutine's frame, so they must be
  // disconnected before the coroutine returns.
  QObject::connect(reply, &QNetworkReply::requestSent, reply, [&] { arm(kReceiveTimeout); });
  QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                   [&](qint64, qint64) { arm(kReceiveTimeout); });

  co_await qCoro(reply.data(), &QNetworkReply::finished);
  guard.cancel();
  QObject::disconnect(reply, nullptr, reply, nullptr);
  // Deletion waits for the event loop, and nothing below suspends, so the reply can still be read.
  reply->deleteLater();

  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // Both conditions are needed for a time-out: if the timer fired but the reply had already
  // finished by itself, its answer is still used. An invalid status means no HTTP answer arrived.
  if ((timedOut && reply->error() == QNetworkReply::OperationCanceledError) || !status.isValid()) {
    debugPrint(timedOut ? "vps: no answer in time" : "vps: the request failed");
    co_return Outcome{};
  }
  co_return answerOf(status.toInt(), reply->readAll());
}

VpsController::Outcome VpsController::answerOf(int status, const QByteArray& body) {
  debugPrint(fmt::format("vps: answer status {}", status));
  // The HTTP status becomes the failure code, so a 404 reports 404 and an empty 200 answer reports
  // 200.
  if (body.isEmpty() || status != 200) return Outcome{status, "", std::nullopt};
  if (body.size() < vps::names::kHeaderSize) return Outcome{};
  // A view into `body`, without a copy; it is empty when the answer is exactly the 16 header
  // bytes.
  const std::string_view enciphered(
      body.constData() + vps::names::kHeaderSize,
      static_cast<std::size_t>(body.size() - vps::names::kHeaderSize));
  const std::optional<std::string> plain = m_cipher->decipher(enciphered);
  vps::FLVResponsePb response;
  if (!plain || !response.ParseFromString(*plain)) {
    debugPrint("vps: the answer could not be read");
    return Outcome{};
  }
  // A non-zero code from the service is passed on as the failure code.
  if (response.code() != 0) return Outcome{response.code(), "", std::nullopt};
  std::vector<std::string> urls;
  for (const vps::FLVInfo& video : response.videolist()) {
    for (const vps::FragmentInfo& fragment : video.fragment()) urls.push_back(fragment.url());
  }
  if (urls.empty()) {
    debugPrint("vps: the answer holds no address");
    return Outcome{};
  }
  // The fragments of all videos are gathered in order, so this is the first fragment of the first
  // video that has one.
  return Outcome{0, "", VideoInfo{urls.front()}};
}

void VpsController::finish(const Outcome& outcome) {
  // Cleared before the actions run, so an action may call sendFlvRequest again.
  m_busy = false;
  debugPrint(outcome.video ? "vps: parsed" : fmt::format("vps: failed with {}", outcome.code));
  if (outcome.video) {
    if (m_onSuccess) m_onSuccess(m_info, *outcome.video);
  } else if (m_onFailure) {
    m_onFailure(outcome.code, outcome.message, m_info);
  }
}

}  // namespace vexo
