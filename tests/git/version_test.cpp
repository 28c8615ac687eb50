#include "core/git/version.h"

#include <gtest/gtest.h>

namespace vyn::git {
namespace {

TEST(GitVersion, ParseTable) {
  struct Case {
    std::string text;
    std::optional<GitVersion> want;
  };
  const Case cases[] = {
      {"git version 2.39.3 (Apple Git-145)\n", GitVersion{2, 39, 3}},
      {"git version 2.40\n", GitVersion{2, 40, 0}},
      {"git version 2.40.0-rc1", GitVersion{2, 40, 0}},
      {"git version 2.45.1.windows.1", GitVersion{2, 45, 1}},
      {"git version 2.x.1", std::nullopt},
      {"git version 2", std::nullopt},
      {"git version v2.40", std::nullopt},
      {"git version", std::nullopt},
      {"git version 4294967296.1.0", std::nullopt},
      {"git version 2.4294967296.0", std::nullopt},
      {"git version 2.40.4294967296", GitVersion{2, 40, 0}},
      {"  git   version\t2.29.0 ", GitVersion{2, 29, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_git_version(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace vyn::git
