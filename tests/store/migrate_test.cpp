// The one-time copy of the settings from the older configuration folder, and the resolution of
// the configuration folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "core/store/app_identity.h"
#include "core/store/config_dir.h"
#include "core/store/file_io.h"
#include "core/store/migrate.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_repo.h"

namespace vyn::store {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Runs twice: once with no new folder at all, and once with a new folder that holds only
// dot-names, among them a leftover temporary file in the "state.json.<n>.tmp" form that the
// store's saves leave. Both count as free to copy into, and the leftover is cleared away as part
// of the copy.
TEST(Migrate, CopiesIntoAMissingOrDotOnlyFolderOnce) {
  for (bool dot_only : {false, true}) {
    TempDir dir;
    write_file(dir / "old" / "state.json", R"({"a": 1})");
    if (dot_only) {
      fs::create_directories(dir / "new");
      write_file(dir / "new" / ".hidden", "");
      write_file(dir / "new" / ".state.json.123.tmp", "leftover");
    }
    // On success the result holds a bool: true only when state.json was copied, false when the
    // migration found nothing to do.
    auto copied = migrate_config(dir / "old", dir / "new");
    ASSERT_TRUE(copied);
    EXPECT_TRUE(*copied);
    EXPECT_EQ(read_file(dir / "new" / "state.json"), R"({"a": 1})");
    EXPECT_TRUE(fs::exists(dir / "new" / ".migrated"));
    EXPECT_FALSE(fs::exists(dir / "new" / ".state.json.123.tmp"));
    // The old folder keeps its file: the migration copies and never moves, so the older
    // configuration stays usable.
    EXPECT_EQ(read_file(dir / "old" / "state.json"), R"({"a": 1})");
    // Once marked, never again.
    fs::remove(dir / "new" / "state.json");
    // The ".migrated" marker alone decides this: state.json was deleted above, yet nothing is
    // copied again and the call reports false.
    EXPECT_EQ(migrate_config(dir / "old", dir / "new"), false);
    EXPECT_FALSE(fs::exists(dir / "new" / "state.json"));
  }
}

// A new folder holding any name that does not start with a dot counts as in use and is left alone.
// It is still marked, so the check is not repeated on the next launch. With no old folder at all,
// the new folder is created just to hold the marker.
TEST(Migrate, AFolderInUseOrNoOldFileCopiesNothingAndMarks) {
  TempDir dir;
  write_file(dir / "old" / "state.json", "{}");
  write_file(dir / "new" / "notes.txt", "");
  EXPECT_EQ(migrate_config(dir / "old", dir / "new"), false);
  EXPECT_FALSE(fs::exists(dir / "new" / "state.json"));
  EXPECT_TRUE(fs::exists(dir / "new" / ".migrated"));

  EXPECT_EQ(migrate_config(dir / "none", dir / "fresh"), false);
  EXPECT_TRUE(fs::exists(dir / "fresh" / ".migrated"));
}

// The message names both the source file and the target folder; the detail carries the system's
// text. No marker is written, so the next launch tries the copy again.
TEST(Migrate, FailureNamesBothPlacesAndWritesNoMarker) {
  TempDir dir;
  fs::create_directories(dir / "old" / "state.json");  // a folder: reading it fails
  auto failed = migrate_config(dir / "old", dir / "new");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            CoreError::make(ErrorCode::io,
                            "Could not copy the settings from " + (dir / "old" / "state.json").string() +
                                " to " + (dir / "new").string(),
                            "Is a directory"));
  EXPECT_FALSE(fs::exists(dir / "new" / ".migrated"));
}

// Opening a named pipe for reading waits until a writer appears. The migration must see that the
// file is not a regular file before it opens it.
TEST(Migrate, AnOldFileThatIsANamedPipeIsRefusedWithoutWaiting) {
  TempDir dir;
  fs::create_directories(dir / "old");
  ASSERT_EQ(::mkfifo((dir / "old" / "state.json").c_str(), 0600), 0);
  // The call runs on its own thread so that a hang shows up as a timeout instead of stalling the
  // whole test run.
  auto failed = std::async(std::launch::async, [&] { return migrate_config(dir / "old", dir / "new"); });
  if (failed.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Opening the write end without blocking releases a reader that is stuck in its open, so the
    // get() below returns and the test can end.
    const int fd = ::open((dir / "old" / "state.json").c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    ADD_FAILURE() << "the migration waited on the named pipe";
  }
  auto result = failed.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            CoreError::make(ErrorCode::io,
                            "Could not copy the settings from " + (dir / "old" / "state.json").string() +
                                " to " + (dir / "new").string(),
                            "not a regular file"));
  EXPECT_FALSE(fs::exists(dir / "new" / ".migrated"));
}

// A move onto a name that is already taken is refused with an error that is_already_exists
// recognises, and the target keeps its content. A move onto a free name removes the source.
TEST(MoveNoReplace, MovesOnlyOntoAFreeName) {
  TempDir dir;
  write_file(dir / "a", "A");
  write_file(dir / "b", "B");
  auto refused = move_no_replace(dir / "a", dir / "b");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is_already_exists(refused.error()));
  EXPECT_EQ(read_file(dir / "b"), "B");
  ASSERT_TRUE(move_no_replace(dir / "a", dir / "c"));
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_EQ(read_file(dir / "c"), "A");
}

// A non-empty VYN_CONFIG_DIR wins and is returned as given: it is not created, and no migration
// runs. An empty one counts as unset, so XDG_CONFIG_HOME/<kAppId> is used and the older app's
// settings are copied into it. Without XDG_CONFIG_HOME, or when it is relative, HOME/.config is
// used.
TEST(ConfigDir, EnvironmentDecidesAndMigrationRunsOnlyForTheUserFolder) {
  TempDir dir;
  write_file(dir / "xdg" / std::string(kOlderAppId) / "state.json", R"({"old": true})");
  ScopedEnv env;
  env.set("XDG_CONFIG_HOME", (dir / "xdg").string());

  env.set("VYN_CONFIG_DIR", (dir / "given").string());
  EXPECT_EQ(resolve_config_dir(), dir / "given");
  EXPECT_FALSE(fs::exists(dir / "given"));
  EXPECT_FALSE(fs::exists(dir / "xdg" / std::string(kAppId)));

  env.set("VYN_CONFIG_DIR", "");
  EXPECT_EQ(resolve_config_dir(), dir / "xdg" / std::string(kAppId));
  EXPECT_EQ(read_file(dir / "xdg" / std::string(kAppId) / "state.json"), R"({"old": true})");

  env.unset("VYN_CONFIG_DIR");
  env.unset("XDG_CONFIG_HOME");
  env.set("HOME", (dir / "home").string());
  EXPECT_EQ(resolve_config_dir(), dir / "home" / ".config" / std::string(kAppId));
  env.set("XDG_CONFIG_HOME", "relative/ignored");
  EXPECT_EQ(resolve_config_dir(), dir / "home" / ".config" / std::string(kAppId));
}

}  // namespace
}  // namespace vyn::store
