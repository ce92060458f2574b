/*
 * Decides from an address's scheme and host whether it is https or stays on this machine.
 */
#include "vorna_video_paly/utils/loopback_host.h"

#include <QUrl>
#include <algorithm>
#include <array>

namespace vorna {

bool isLoopbackHost(const QString& host) {
  static const std::array<QString, 3> kLoopback{"127.0.0.1", "::1", "localhost"};
  return std::find(kLoopback.begin(), kLoopback.end(), host) != kLoopback.end();
}

bool isSecureOrLoopbackUrl(std::string_view text) {
  const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                 QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return false;
  if (url.scheme() == "https") return true;
  return url.scheme() == "http" && isLoopbackHost(url.host());
}

}  // namespace vorna
