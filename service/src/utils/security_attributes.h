#pragma once

#include <optional>
#include <string>
#include <string_view>

// The access rules of objects the program creates for other processes (its
// pipe). On this platform an object is private to the user whatever the rule
// text says: the text is kept for the log. Any thread.
namespace tessel_vuder::utils::security_attributes {

inline constexpr std::string_view kDefaultSddl = "D:P(A;;GA;;;WD)";

struct SecurityAttributes {
  std::string sddl;        // the rule text asked for
  bool described = false;  // the rule text was understood
  bool inherit = false;    // always false: no handle passes to child processes
  unsigned mode = 0600;    // the mode the object is created with
};

// Logs "创建安全字符 " + whether the text was understood, with the arguments.
SecurityAttributes create_security_attributes(std::optional<std::string_view> sddl, bool inherit);

}  // namespace tessel_vuder::utils::security_attributes
