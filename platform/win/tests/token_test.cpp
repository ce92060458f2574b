/*
 * Checks how two facts, elevated and administrator, become a token's elevation, type, group
 * membership and linked token. The fixture injects those facts through a process-wide provider,
 * set before the token is opened and cleared after each test. The last test injects none and
 * relies on the facts of the running process.
 */
#include "pexa/win/token.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace pexa::win {
namespace {

const std::vector<std::uint32_t> kAdminRids{kSecurityBuiltinDomainRid, kDomainAliasRidAdmins};

class TokenTest : public ::testing::Test {
 protected:
  // An empty provider removes the injected facts, which would otherwise carry over into the next
  // test.
  void TearDown() override { SetTokenFactsProvider({}); }
  void Facts(bool elevated, bool admin) {
    // Captures by copy, since the provider is called after Facts has returned.
    SetTokenFactsProvider([=] { return TokenFacts{elevated, admin}; });
  }
};

TEST_F(TokenTest, FactsMapToTheWindowsMeanings) {
  const Sid admins = *AllocateAndInitializeSid(kSecurityNtAuthority, kAdminRids);
  const struct {
    const char* name;
    bool elevated, admin;
    std::uint32_t elevation;
    TokenElevationType type;
    bool effective_holds;
    std::optional<bool> linked_holds;  // none: no linked token
  } rows[] = {
      {"elevated administrator", true, true, 1, TokenElevationType::Full, true, false},
      {"administrator behind consent", false, true, 0, TokenElevationType::Limited, false, true},
      {"standard user", false, false, 0, TokenElevationType::Default, false, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Facts(row.elevated, row.admin);
    auto token = Token::OpenProcessToken();
    ASSERT_TRUE(token);
    EXPECT_EQ(token->Elevation().value(), row.elevation);
    EXPECT_EQ(token->ElevationType().value(), row.type);
    // With no token given, the check must agree with the one on the process token below.
    EXPECT_EQ(CheckTokenMembership(std::nullopt, admins).value(), row.effective_holds);
    EXPECT_EQ(CheckTokenMembership(*token, admins).value(), row.effective_holds);
    auto linked = token->LinkedToken();
    // Tests whether a value is present, not whether it is true: the elevated row holds false, yet
    // still expects a linked token, one without the administrators group.
    if (row.linked_holds) {
      ASSERT_TRUE(linked);
      EXPECT_EQ(CheckTokenMembership(*linked, admins).value(), *row.linked_holds);
    } else {
      ASSERT_FALSE(linked);
      EXPECT_EQ(linked.error(), error::kNoSuchLogonSession);
      EXPECT_EQ(GetLastError(), error::kNoSuchLogonSession);
    }
  }
}

TEST_F(TokenTest, OtherGroupsAreNeverHeld) {
  Facts(true, true);
  const Sid users =
      *AllocateAndInitializeSid(kSecurityNtAuthority, {kSecurityBuiltinDomainRid, 545});
  EXPECT_FALSE(CheckTokenMembership(std::nullopt, users).value());
  // A SID needs at least one sub-authority here, so an empty list is refused.
  EXPECT_FALSE(AllocateAndInitializeSid(kSecurityNtAuthority, {}).has_value());
  EXPECT_EQ(GetLastError(), error::kInvalidParameter);
}

TEST_F(TokenTest, WithoutAProviderRootIsAnElevatedAdministrator) {
  // The expected values below hold only for effective user 0, so other users skip the test.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  auto token = Token::OpenProcessToken();
  ASSERT_TRUE(token);
  EXPECT_EQ(token->ElevationType().value(), TokenElevationType::Full);
  EXPECT_EQ(token->Elevation().value(), 1u);
}

}  // namespace
}  // namespace pexa::win
