/*
 * Tells whether the process runs elevated and whether its user could, from access tokens and the
 * UAC policy in the registry. is_admin asks is_in_admin_group about the effective token and,
 * failing that, about the full token linked to a filtered one. can_elevate takes the administrator
 * answer as its argument and reads the policy only when it is false. A failed system call becomes
 * false after a message, which check_elevation prints on the console and the other checks log.
 */
#include "utils/access.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "pexa/win/registry.h"
#include "pexa/win/token.h"
#include "utils/console.h"
#include "utils/log.h"
#include "utils/log_targets.h"
#include "utils/win_error.h"

namespace tessel_vuder::utils::access {
namespace {

namespace win = pexa::win;
constexpr auto kTarget = log_targets::kAccess;

constexpr std::u16string_view kPolicyKey =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
constexpr std::u16string_view kEnableLua = u"EnableLUA";
constexpr std::u16string_view kConsentPromptBehaviorUser = u"ConsentPromptBehaviorUser";

std::expected<std::uint32_t, win::WinError> read_dword(const win::RegKey& key,
                                                       std::u16string_view name) {
  auto value = key.QueryValue(name);
  if (!value) return std::unexpected(value.error());
  // Another type or length is refused here, which keeps the four byte reads below in bounds.
  if (value->type != win::RegType::Dword || value->data.size() != 4) {
    win::SetLastError(win::error::kBadFileType);
    return std::unexpected(win::error::kBadFileType);
  }
  // The bytes are little-endian: 05 00 00 00 gives 5 and 00 01 00 00 gives 256. Widening to
  // unsigned before the shift keeps the top byte out of a sign bit.
  const auto& d = value->data;
  return static_cast<std::uint32_t>(d[0]) | static_cast<std::uint32_t>(d[1]) << 8 |
         static_cast<std::uint32_t>(d[2]) << 16 | static_cast<std::uint32_t>(d[3]) << 24;
}

// The UAC policy: whether a standard user is offered a way to elevate.
std::expected<bool, win::WinError> policy_allows_elevation() {
  auto key = win::RegKey::Open(win::RegRoot::LocalMachine, kPolicyKey, win::kRegRead);
  if (!key) return std::unexpected(key.error());
  auto enable_lua = read_dword(*key, kEnableLua);
  if (!enable_lua) return std::unexpected(enable_lua.error());
  // With UAC off there is no prompt to offer, so the second value is not read and may be missing.
  if (*enable_lua == 0) return false;
  auto consent = read_dword(*key, kConsentPromptBehaviorUser);
  if (!consent) return std::unexpected(consent.error());
  return *consent != 0;
}

}  // namespace

bool check_elevation() {
  auto token = win::Token::OpenProcessToken(win::kTokenQuery);
  if (!token) {
    console::print_line("check_elevation fail when OpenProcessToken !!: " +
                        win_error_text(token.error()));
    return false;
  }
  auto elevation = token->Elevation();
  if (!elevation) {
    console::print_line("check_elevation fail when GetTokenInformation !!: " +
                        win_error_text(elevation.error()));
    return false;
  }
  return *elevation != 0;
}

bool is_in_admin_group(const std::optional<pexa::win::Token>& token) {
  // This is the well-known SID S-1-5-32-544, which does not depend on the group's localised name.
  auto sid = win::AllocateAndInitializeSid(
      win::kSecurityNtAuthority, {win::kSecurityBuiltinDomainRid, win::kDomainAliasRidAdmins});
  if (!sid) {
    log::error(kTarget, "call AllocateAndInitializeSid error={}", win_error_text(sid.error()));
    return false;
  }
  log::debug(kTarget, "call AllocateAndInitializeSid result {}", static_cast<const void*>(&*sid));
  auto member = win::CheckTokenMembership(token, *sid);
  if (!member) {
    log::error(kTarget, "call CheckTokenMembership error={}", win_error_text(member.error()));
    return false;
  }
  return *member;
}

bool is_admin() {
  // In a filtered token the Administrators group is deny-only, so an administrator running
  // unelevated gets false here and needs the linked token checked.
  if (is_in_admin_group(std::nullopt)) return true;
  auto token = win::Token::OpenProcessToken(win::kTokenQuery);
  if (!token) {
    log::error(kTarget, "call OpenProcessToken error={}", win_error_text(token.error()));
    return false;
  }
  auto type = token->ElevationType();
  if (!type) {
    log::error(kTarget, "call GetTokenInformation error={}", win_error_text(type.error()));
    return false;
  }
  // Only a Limited token is the filtered half of a pair; for the other types the first answer
  // stands.
  if (*type != win::TokenElevationType::Limited) return false;
  auto linked = token->LinkedToken();
  if (!linked) {
    log::error(kTarget, "call GetTokenInformation get linkedToken error={}",
               win_error_text(linked.error()));
    return false;
  }
  return is_in_admin_group(*linked);
}

bool can_elevate(bool is_admin) {
  if (is_admin) return true;
  auto allowed = policy_allows_elevation();
  if (!allowed) {
    log::error(kTarget, "call is_noway_elevated error={}", win_error_text(allowed.error()));
    return false;
  }
  return *allowed;
}

}  // namespace tessel_vuder::utils::access
