// Where the launcher may go, and that only files carrying the marker are replaced or removed.
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/cli/files.h"
#include "core/cli/folders.h"
#include "core/cli/script.h"
#include "tests/support/temp_repo.h"

namespace vyn::cli {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::TempRepo;
using testing::write_file;

// The current launcher, which every install below writes; uninstall later removes these copies as
// its own.
const std::string kScript = launcher_script(kLauncherVersion, std::nullopt);

TEST(PathFolders, DropsEmptyRelativeAndRepeatedPieces) {
  // The empty piece between the two colons and the relative piece are dropped, and "/usr/bin/"
  // counts as a repeat of "/usr/bin", so two folders remain, in PATH order.
  EXPECT_EQ(path_folders("/usr/bin::relative:/usr/bin/:/opt/homebrew/bin"),
            (std::vector<fs::path>{"/usr/bin", "/opt/homebrew/bin"}));
  EXPECT_TRUE(path_folders("").empty());
}

TEST(Candidates, OnlyWritablePathFoldersOutsideWorktreesAndLinks) {
  TempDir dir;
  const fs::path home = dir / "home";
  for (const char* sub : {".local/bin", "bin", ".tool/shims", "real", "proj/bin", "not-on-path"}) {
    fs::create_directories(home / sub);
  }
  fs::create_directory_symlink(home / "real", home / "linked");
  TempRepo repo{fs::path(home / "proj")};
  repo.git({"init", "-q"});
  fs::create_directories(dir / "outside");
  const std::string path = (home / "bin").string() + ":" + (home / ".tool/shims").string() + ":" +
                           (home / "linked").string() + ":" + (home / "proj/bin").string() + ":" +
                           (dir / "outside").string() + ":" + (home / ".local/bin/").string() +
                           ":" + (home / "missing").string();
  // Dropped: .tool/shims, the linked folder, proj/bin (inside a worktree), outside (not under
  // home), and the missing folder; the trailing slash on .local/bin is ignored. The expected order
  // puts .local/bin before bin, although PATH lists bin first.
  EXPECT_EQ(candidates(path, home), (std::vector<fs::path>{home / ".local/bin", home / "bin"}));
  // A writable folder on PATH outside home is still accepted when asked about directly, though
  // candidates does not offer it.
  EXPECT_TRUE(is_candidate(home, path_folders(path), dir / "outside"));
  EXPECT_FALSE(is_candidate(home, path_folders(path), home / "proj/bin"));
  EXPECT_FALSE(is_candidate(home, path_folders(path), home / "not-on-path"));
  // With no home the answer depends on the machine, so either nothing or /usr/local/bin is
  // accepted.
  EXPECT_TRUE(candidates(path, std::nullopt).empty() ||
              candidates(path, std::nullopt) == std::vector<fs::path>{"/usr/local/bin"});
}

TEST(Candidates, ReadOnlyFolderIsNotOffered) {
  // Permission bits do not stop root, so the folder would look writable.
  if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  TempDir dir;
  fs::create_directories(dir / "ro");
  // The owner may read and enter the folder but not write to it.
  fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(is_candidate(std::nullopt, {dir / "ro"}, dir / "ro"));
}

TEST(Install, ReplacesOnlyItsOwnLauncher) {
  TempDir dir;
  // An older launcher that carries the marker, so the second install may replace it.
  auto first = install(dir.path(), "#!/bin/sh\n# vyn launcher, installed by vyn 0.0.1\nold\n");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, dir / "vyn");
  ASSERT_TRUE(install(dir.path(), kScript));
  EXPECT_EQ(read_file(dir / "vyn"), kScript);
  // Only the launcher itself is left in the folder.
  for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_EQ(e.path().filename(), "vyn");
}

TEST(Install, RefusesWhatItDidNotWriteAndDescribesIt) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string what;
  };
  const std::vector<Case> cases = {
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, "a folder"},
      {"link", [](const fs::path& p) { fs::create_symlink("/usr/bin/true", p); }, "a link to /usr/bin/true"},
      {"script", [](const fs::path& p) { write_file(p, "#!/bin/bash  \necho hi\n"); }, "a script run by /bin/bash"},
      {"program", [](const fs::path& p) { write_file(p, std::string("\x7f" "ELF\x02\x01", 6)); }, "a program"},
      {"one byte", [](const fs::path& p) { write_file(p, "x"); }, "a file of 1 byte"},
      {"five bytes", [](const fs::path& p) { write_file(p, "hello"); }, "a file of 5 bytes"},
      {"late marker", [](const fs::path& p) { write_file(p, "1\n2\n3\n4\n# vyn launcher, installed by vyn 1\n"); },
       "a file of 43 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.make(dir / "vyn");
    auto refused = install(dir.path(), kScript);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              CoreError::make(ErrorCode::bad_request, "There is already a vyn in " + dir.path().string() +
                                                          " that vyn did not write: " + c.what +
                                                          ". Remove it, or choose another folder."));
    // symlink_status checks the entry itself, so even the link case must still be in place after
    // the refusal.
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir / "vyn")));
  }
}

TEST(Marker, RecognisedInTheFirstFourLines) {
  struct Case {
    std::string text;
    bool marked;
  };
  const std::vector<Case> cases = {
      {"#!/bin/sh\n# vyn launcher, installed by vyn 0.1.0\n", true},
      {"@echo off\r\nrem vyn launcher, installed by vyn 0.1.0\r\n", true},
      {"a\nb\nc\n# vyn launcher, installed by vyn x", true},
      {"a\nb\nc\nd\n# vyn launcher, installed by vyn x", false},
      {"#  vyn launcher, installed by vyn x", false},
      {"# vyn launcher, installed by vy", false},
      {std::string(600, 'x') + "\n# vyn launcher, installed by vyn x", false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    write_file(dir / "f", c.text);
    EXPECT_EQ(has_marker(dir / "f"), c.marked) << c.text.substr(0, 60);
  }
  // A missing file reads as unmarked rather than as an error.
  EXPECT_FALSE(has_marker(dir / "missing"));
}

TEST(Uninstall, RemovesEveryMarkedLauncherOnThePathAndNothingElse) {
  TempDir dir;
  for (const char* f : {"a", "b", "c"}) fs::create_directories(dir / f);
  ASSERT_TRUE(install(dir / "a", kScript));
  write_file(dir / "b" / "vyn", "#!/bin/sh\nforeign\n");
  ASSERT_TRUE(install(dir / "c", kScript));
  const std::string path = (dir / "a").string() + ":" + (dir / "b").string() + ":" + (dir / "c").string();
  // installed reports the first marked launcher in PATH order.
  EXPECT_EQ(installed(path), dir / "a" / "vyn");
  auto removed = uninstall(path);
  ASSERT_TRUE(removed);
  // The foreign file in b is passed over; a and c come back in PATH order.
  EXPECT_EQ(*removed, (std::vector<fs::path>{dir / "a" / "vyn", dir / "c" / "vyn"}));
  EXPECT_TRUE(fs::exists(dir / "b" / "vyn"));
  EXPECT_EQ(installed(path), std::nullopt);
  auto again = uninstall(path);
  ASSERT_TRUE(again);
  // A second uninstall with nothing left still succeeds, with an empty list.
  EXPECT_TRUE(again->empty());
}

}  // namespace
}  // namespace vyn::cli
