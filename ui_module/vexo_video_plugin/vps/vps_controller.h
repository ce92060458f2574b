#pragma once

// The video-parse client: builds the parse request of a media-service id,
// sends it enciphered behind the service's 16-byte header, and turns the
// answer into the first play address. Every request it starts ends in exactly
// one of its two actions. No cipher is configured in this system, so a request
// fails at once with -1 "need encrypt method"; tests give it one. Engine
// thread.

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QUrl>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexo_video_plugin/vps/flv_messages.pb.h"

class QNetworkAccessManager;

namespace vexo {

// Enciphers request payloads and deciphers answers; nothing when the bytes
// cannot be handled.
class VpsCipher {
 public:
  virtual ~VpsCipher() = default;
  virtual std::optional<std::string> encipher(std::string_view plain) = 0;
  virtual std::optional<std::string> decipher(std::string_view enciphered) = 0;
};

// What one parse asks for.
struct VpsRequestInfo {
  bool isTest = false;  // the service's test endpoint
  std::string resolution;
};

// The result of a parse: one play address.
struct VideoInfo {
  std::string url;
};

// Where the service is: the production and test hosts (scheme, host, port)
// and the placeholder page address the request names.
struct VpsEndpoints {
  QUrl production;
  QUrl test;
  std::string pageUrl;

  static VpsEndpoints defaults();
  // The parse endpoint for the request: "/" on the production host, the test
  // path on the test host.
  QUrl endpointFor(const VpsRequestInfo& info) const;
};

// Preloaded answers and queued requests, one per process. Nothing preloads in
// this system, so it never has an answer. Engine thread.
class PreloadManager {
 public:
  static PreloadManager& instance();
  bool hasPreloadVps(const VpsRequestInfo& info) const;

 private:
  std::map<std::string, vps::FLVResponsePb> m_preloaded;
  std::vector<VpsRequestInfo> m_queue;
};

class VpsController : public std::enable_shared_from_this<VpsController> {
 public:
  using SuccessAction = std::function<void(const VpsRequestInfo&, const VideoInfo&)>;
  using FailureAction =
      std::function<void(std::int64_t code, const std::string& message, const VpsRequestInfo&)>;

  static constexpr std::chrono::milliseconds kConnectTimeout{10'000};
  static constexpr std::chrono::milliseconds kReceiveTimeout{10'000};

  // `network` may be null (the controller then makes its own).
  VpsController(VpsRequestInfo info, SuccessAction onSuccess, FailureAction onFailure,
                VpsEndpoints endpoints = VpsEndpoints::defaults(),
                std::shared_ptr<VpsCipher> cipher = nullptr,
                QNetworkAccessManager* network = nullptr);
  ~VpsController();
  VpsController(const VpsController&) = delete;
  VpsController& operator=(const VpsController&) = delete;

  // Starts a parse of the request information; returns at once. While one
  // runs, a further call does nothing.
  void sendFlvRequest();
  bool isBusy() const { return m_busy; }
  const VpsRequestInfo& requestInfo() const { return m_info; }

  // The request of `info` with the fixed fields.
  static vps::FLVRequestPb buildFlvRequest(const VpsRequestInfo& info, const std::string& pageUrl);
  // The header followed by the enciphered payload.
  static QByteArray frame(const std::string& payload);

 private:
  struct Outcome {
    std::int64_t code = -1;
    std::string message;
    std::optional<VideoInfo> video;
  };

  QCoro::Task<> exchange(std::shared_ptr<VpsController> self);
  QCoro::Task<Outcome> post(QByteArray body);
  Outcome answerOf(int status, const QByteArray& body);
  void finish(const Outcome& outcome);

  VpsRequestInfo m_info;
  SuccessAction m_onSuccess;
  FailureAction m_onFailure;
  VpsEndpoints m_endpoints;
  std::shared_ptr<VpsCipher> m_cipher;
  std::unique_ptr<QNetworkAccessManager> m_ownNetwork;
  QNetworkAccessManager* m_network;
  bool m_busy = false;
};

}  // namespace vexo
