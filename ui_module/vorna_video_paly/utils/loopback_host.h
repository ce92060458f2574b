#pragma once

#include <QString>
#include <string_view>

namespace vorna {

// Whether the host names this machine: "127.0.0.1", "::1" or "localhost".
bool isLoopbackHost(const QString& host);

// Whether an address may receive secrets: https, or plain http to a
// loopback host.
bool isSecureOrLoopbackUrl(std::string_view url);

}  // namespace vorna
