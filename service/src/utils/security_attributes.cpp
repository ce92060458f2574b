#include "utils/security_attributes.h"

#include "utils/debug_fmt.h"
#include "utils/log.h"
#include "utils/log_targets.h"

namespace tessel_vuder::utils::security_attributes {

SecurityAttributes create_security_attributes(std::optional<std::string_view> sddl, bool inherit) {
  SecurityAttributes attrs;
  attrs.sddl = std::string(sddl.value_or(kDefaultSddl));
  // A rule text is a "D:" access list; anything else is not understood.
  attrs.described = attrs.sddl.starts_with("D:");
  log::info(log_targets::kSecurityAttributes, "创建安全字符 {} sddl={} inherit={}",
            debug_bool(attrs.described), debug_str(attrs.sddl), debug_bool(inherit));
  return attrs;
}

}  // namespace tessel_vuder::utils::security_attributes
