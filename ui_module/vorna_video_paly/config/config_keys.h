#pragma once

#include <string_view>

// Names of the service environments (launch argument "env" and the hosts
// file) and the URL keys of the hosts file.
namespace vorna::config_keys {

inline constexpr std::string_view kDev = "dev";
inline constexpr std::string_view kDaily = "daily";
inline constexpr std::string_view kPre = "pre";
inline constexpr std::string_view kProd = "prod";

inline constexpr std::string_view kApiHost = "apiHost";
inline constexpr std::string_view kNoteApiHost = "noteApiHost";
inline constexpr std::string_view kVornaUrl = "vornaUrl";
inline constexpr std::string_view kNoteWebUrl = "noteWebUrl";

}  // namespace vorna::config_keys
