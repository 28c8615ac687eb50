// The development server's token: how it is made and which requests count as presenting it.
#include <gtest/gtest.h>

#ifdef VYN_DEV_SERVER

#include <set>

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
  const std::string cookie = "vyn-dev-token-1421=" + token;
  struct Case {
    std::string name;
    Credentials request;
    bool presents;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, false},
      {"bearer", {std::nullopt, "Bearer " + token, std::nullopt}, true},
      {"bearer in other case and spacing", {std::nullopt, "  bEaReR\t" + token + " ", std::nullopt}, true},
      {"bearer without a space", {std::nullopt, "Bearer" + token, std::nullopt}, false},
      {"bearer with a longer token", {std::nullopt, "Bearer " + token + "0", std::nullopt}, false},
      {"bearer with a prefix of it", {std::nullopt, "Bearer " + token.substr(0, 31), std::nullopt}, false},
      {"empty bearer", {std::nullopt, "Bearer ", std::nullopt}, false},
      {"a wrong bearer beats a right cookie", {cookie, "Bearer x", std::nullopt}, false},
      {"another scheme leaves the cookie to decide", {cookie, "Basic eDp5", std::nullopt}, true},
      {"cookie alone", {cookie, std::nullopt, std::nullopt}, true},
      {"cookie among others", {"a=1;" + cookie + " ; b=2", std::nullopt, std::nullopt}, true},
      {"cookie from the page", {cookie, std::nullopt, "same-origin"}, true},
      {"cookie from an address typed", {cookie, std::nullopt, "none"}, true},
      {"cookie from another port's page", {cookie, std::nullopt, "same-site"}, false},
      {"cookie from another site", {cookie, std::nullopt, "cross-site"}, false},
      {"cookie of another port", {"vyn-dev-token-1422=" + token, std::nullopt, std::nullopt}, false},
      {"cookie whose name only ends like it", {"x" + cookie, std::nullopt, std::nullopt}, false},
      {"empty cookie", {"vyn-dev-token-1421=", std::nullopt, std::nullopt}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(presents_token(c.request, 1421, token), c.presents) << c.name;
  }
  // No request presents an empty token, should one ever be configured.
  EXPECT_FALSE(presents_token({"vyn-dev-token-1421=", "Bearer ", std::nullopt}, 1421, ""));
}

}  // namespace
}  // namespace vyn::devserver

#endif  // VYN_DEV_SERVER
