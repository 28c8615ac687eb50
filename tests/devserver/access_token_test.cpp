// The development server's token: how it is made and which requests count as presenting it.
#include <gtest/gtest.h>

#ifdef VYN_DEV_SERVER

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "devserver/access_token.h"

namespace vyn::devserver {
namespace {

TEST(AccessToken, IsNewHexOfTheWholeWidthAtEveryStart) {
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) {
    auto token = new_token();
    ASSERT_TRUE(token);
    EXPECT_EQ(token->size(), 2 * kTokenBytes);
    EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos) << *token;
    seen.insert(*token);
  }
  EXPECT_EQ(seen.size(), 16u);
}

TEST(AccessToken, WhichRequestsPresentIt) {
  const std::string token = "00112233445566778899aabbccddeeff";
  struct Case {
    std::string name;
    std::optional<std::string> authorization;
    bool presents;
  };
  const std::vector<Case> cases = {
      {"nothing", std::nullopt, false},
      {"bearer", "Bearer " + token, true},
      {"bearer in other case and spacing", "  bEaReR\t" + token + " ", true},
      {"bearer without a space", "Bearer" + token, false},
      {"bearer with a longer token", "Bearer " + token + "0", false},
      {"bearer with a prefix of it", "Bearer " + token.substr(0, 31), false},
      {"empty bearer", "Bearer ", false},
      {"another scheme", "Basic eDp5", false},
      {"the token alone", token, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(presents_token(c.authorization, token), c.presents) << c.name;
  }
  // No request presents an empty token, should one ever be configured.
  EXPECT_FALSE(presents_token("Bearer ", ""));
}

}  // namespace
}  // namespace vyn::devserver

#endif  // VYN_DEV_SERVER
