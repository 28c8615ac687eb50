/*
 * Tests LaunchPathNames, which records the bytes of launch paths and maps the text they are shown
 * as back to those bytes. resolve falls back to the text itself when no recorded name matches it.
 */
#include "core/startup/launch_path_names.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_repo.h"

namespace vyn::startup {
namespace {

namespace fs = std::filesystem;

TEST(LaunchPathNames, LeadsAShownTextBackToTheBytes) {
  LaunchPathNames names;
  names.add("/x/caf\xe9");
  names.add("/x/plain");
  names.add("/x/caf\xe8");  // shown the same as the first: the newer is meant
  // Both odd names are shown as this same text, so bytes_of gives the one added last.
  EXPECT_EQ(names.bytes_of("/x/caf\xef\xbf\xbd"), "/x/caf\xe8");
  EXPECT_EQ(names.bytes_of("/x/plain"), std::nullopt) << "a UTF-8 name is its own text";
  EXPECT_EQ(names.bytes_of("/x/other"), std::nullopt);
  EXPECT_EQ(names.resolve("/x/other"), "/x/other");
}

TEST(LaunchPathNames, AnExistingFolderOfThatTextIsMeantAsItself) {
  testing::TempDir holder;
  const fs::path bytes = holder.path() / "caf\xe9";
  const fs::path literal = holder.path() / "caf\xef\xbf\xbd";
  fs::create_directory(bytes);
  LaunchPathNames names;
  names.add(bytes.native());
  // Only the byte-named folder exists, so the shown text resolves to the recorded bytes.
  EXPECT_EQ(names.resolve(literal.native()), bytes.native());
  fs::create_directory(literal);
  // Once a folder whose name is the shown text itself exists, resolve keeps that text unchanged.
  EXPECT_EQ(names.resolve(literal.native()), literal.native());
}

TEST(LaunchPathNames, KeepsTheNewestOnly) {
  LaunchPathNames names;
  // This adds kMaxNames + 1 names, one more than is kept.
  for (std::size_t i = 0; i <= LaunchPathNames::kMaxNames; ++i) {
    names.add("/x/" + std::to_string(i) + "\xff");
  }
  // The oldest name, number 0, has been dropped, while name 1 is still kept.
  EXPECT_EQ(names.bytes_of("/x/0\xef\xbf\xbd"), std::nullopt);
  EXPECT_EQ(names.bytes_of("/x/1\xef\xbf\xbd"), "/x/1\xff");
}

}  // namespace
}  // namespace vyn::startup
