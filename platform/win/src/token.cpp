/*
 * Models a process token on POSIX accounts: effective user id 0 counts as elevated, and membership
 * of the sudo group as an administrator not yet elevated. OpenProcessToken turns these facts into
 * one of three token types, LinkedToken crosses between full and limited, and CheckTokenMembership
 * asks a given token or the process's own. A provider set beforehand replaces the system's facts.
 */
#include "pexa/win/token.h"

#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <utility>

namespace pexa::win {
namespace {

// Debian's administrators: the members of this group may become root.
constexpr const char* kAdminGroup = "sudo";
const Sid kAdministrators{kSecurityNtAuthority, {kSecurityBuiltinDomainRid, kDomainAliasRidAdmins}};

std::mutex g_providerMutex;
std::function<TokenFacts()> g_provider;

bool InAdminGroup() {
  const group* g = ::getgrnam(kAdminGroup);
  if (!g) return false;
  // Tested apart because getgroups need not list the effective group.
  if (::getegid() == g->gr_gid) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = ::getgroups(count, groups.data());
  if (got < 0) return false;
  // The list may have shrunk since the count was taken; the unused zeros at the end would
  // otherwise pass for group 0.
  groups.resize(static_cast<std::size_t>(got));
  return std::ranges::find(groups, g->gr_gid) != groups.end();
}

TokenFacts SystemFacts() {
  TokenFacts facts;
  facts.elevated = ::geteuid() == 0;
  facts.admin = facts.elevated || InAdminGroup();
  return facts;
}

TokenFacts CurrentFacts() {
  std::function<TokenFacts()> provider;
  {
    std::lock_guard lock(g_providerMutex);
    // Copied under the lock but called outside it, so a provider may itself call
    // SetTokenFactsProvider without a deadlock.
    provider = g_provider;
  }
  return provider ? provider() : SystemFacts();
}

}  // namespace

void SetTokenFactsProvider(std::function<TokenFacts()> provider) {
  std::lock_guard lock(g_providerMutex);
  g_provider = std::move(provider);
}

std::expected<Sid, WinError> AllocateAndInitializeSid(
    std::uint64_t authority, const std::vector<std::uint32_t>& sub_authorities) {
  if (sub_authorities.empty() || sub_authorities.size() > 8) {
    SetLastError(error::kInvalidParameter);
    return std::unexpected(error::kInvalidParameter);
  }
  SetLastError(error::kSuccess);
  return Sid{authority, sub_authorities};
}

std::expected<Token, WinError> Token::OpenProcessToken(unsigned access) {
  if ((access & kTokenQuery) == 0) {
    SetLastError(error::kAccessDenied);
    return std::unexpected(error::kAccessDenied);
  }
  const TokenFacts facts = CurrentFacts();
  SetLastError(error::kSuccess);
  // Tested first, so facts that say elevated but not admin still give a full token.
  if (facts.elevated) return Token(TokenElevationType::Full, true, true);
  if (facts.admin) return Token(TokenElevationType::Limited, false, false);
  return Token(TokenElevationType::Default, false, false);
}

std::expected<std::uint32_t, WinError> Token::Elevation() const {
  SetLastError(error::kSuccess);
  return m_elevated ? 1u : 0u;
}

std::expected<TokenElevationType, WinError> Token::ElevationType() const {
  SetLastError(error::kSuccess);
  return m_type;
}

// Built from the type alone, without reading the facts again. A default token has no partner and
// gives kNoSuchLogonSession.
std::expected<Token, WinError> Token::LinkedToken() const {
  switch (m_type) {
    case TokenElevationType::Limited:
      SetLastError(error::kSuccess);
      return Token(TokenElevationType::Full, true, true);
    case TokenElevationType::Full:
      SetLastError(error::kSuccess);
      return Token(TokenElevationType::Limited, false, false);
    case TokenElevationType::Default:
      break;
  }
  SetLastError(error::kNoSuchLogonSession);
  return std::unexpected(error::kNoSuchLogonSession);
}

bool Token::HoldsEnabled(const Sid& sid) const {
  // Only the administrators SID can be held; any other gives false, even for a group the account
  // is in.
  return m_holdsAdmins && sid == kAdministrators;
}

std::expected<bool, WinError> CheckTokenMembership(const std::optional<Token>& token,
                                                   const Sid& sid) {
  if (token) {
    SetLastError(error::kSuccess);
    return token->HoldsEnabled(sid);
  }
  // Opened afresh, so each call sees the present facts. A sudo member who is not root gets a
  // limited token and therefore false for administrators.
  auto process = Token::OpenProcessToken(kTokenQuery);
  if (!process) return std::unexpected(process.error());
  SetLastError(error::kSuccess);
  return process->HoldsEnabled(sid);
}

}  // namespace pexa::win
