#pragma once

// Process tokens: elevation, elevation type, linked token and group membership,
// with the meanings a Windows caller expects, answered from the process's
// effective uid and groups.
//
// - Elevated: the effective uid is 0.
// - Elevation type: full when elevated; limited when the user is not root but
//   belongs to the group "sudo" (an administrator behind a consent prompt);
//   default otherwise.
// - The process token holds the Administrators group (S-1-5-32-544) enabled
//   only when elevated. The linked token of a limited token is the full token,
//   which holds it; the linked token of a full token is the limited one, which
//   does not. A default token has no linked token (kNoSuchLogonSession).
//
// An injectable provider replaces the uid and group facts (test builds answer
// from their hooks). Every call sets the thread's last error to the code it
// answers (0 on success). Any thread; tokens are plain values.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <vector>

#include "pexa/win/last_error.h"

namespace pexa::win {

// The facts a token is built from.
struct TokenFacts {
  bool elevated = false;  // the process runs with full rights
  bool admin = false;     // the user is an administrator (elevated or not)
};

// Replaces the facts of every later token (an empty function: the system's
// facts again). Set it before threads open tokens.
void SetTokenFactsProvider(std::function<TokenFacts()> provider);

// Values of TokenElevationType.
enum class TokenElevationType : std::uint32_t { Default = 1, Full = 2, Limited = 3 };

// Access asked for when opening a token.
enum TokenAccess : unsigned { kTokenQuery = 0x0008 };

// A security identifier: authority and sub-authorities.
struct Sid {
  std::uint64_t authority = 0;
  std::vector<std::uint32_t> sub_authorities;

  bool operator==(const Sid&) const = default;
};

inline constexpr std::uint64_t kSecurityNtAuthority = 5;
inline constexpr std::uint32_t kSecurityBuiltinDomainRid = 32;
inline constexpr std::uint32_t kDomainAliasRidAdmins = 544;

// Builds a SID from its parts (one to eight sub-authorities, else
// kInvalidParameter).
std::expected<Sid, WinError> AllocateAndInitializeSid(
    std::uint64_t authority, const std::vector<std::uint32_t>& sub_authorities);

class Token {
 public:
  // The process token.
  static std::expected<Token, WinError> OpenProcessToken(unsigned access = kTokenQuery);

  // TokenElevation: non-zero when elevated.
  std::expected<std::uint32_t, WinError> Elevation() const;
  std::expected<TokenElevationType, WinError> ElevationType() const;
  // TokenLinkedToken.
  std::expected<Token, WinError> LinkedToken() const;

  // Whether the token holds `sid` as an enabled group.
  bool HoldsEnabled(const Sid& sid) const;

 private:
  Token(TokenElevationType type, bool elevated, bool holds_admins)
      : m_type(type), m_elevated(elevated), m_holdsAdmins(holds_admins) {}

  TokenElevationType m_type;
  bool m_elevated;
  bool m_holdsAdmins;
};

// Whether `token` (none: the calling thread's effective token, which is the
// process token here) holds `sid` as an enabled group.
std::expected<bool, WinError> CheckTokenMembership(const std::optional<Token>& token,
                                                   const Sid& sid);

}  // namespace pexa::win
