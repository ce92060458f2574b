#pragma once

#include <string>
#include <string_view>

namespace perfwatch {

// Whether a query parameter of this name may carry a credential: its name,
// lower-cased and percent-decoded, contains "token", "sign", "auth",
// "secret", "pwd", "passw", "ticket", "session", "cred" or "key".
bool isSecretQueryName(std::string_view name);

// The query ("a=1&b=2", without "?") without its credential-like parameters;
// the others are kept as written, in order.
std::string redactQuery(std::string_view query);

// The address with redactQuery applied to its query; the rest (scheme, host,
// path, fragment) as written. The "?" goes when no parameter is left.
std::string redactUrl(std::string_view url);

}  // namespace perfwatch
