// A process killed while it saves leaves the old file or the new one, never a mixture, and the
// next start clears its temporary file away.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include <gtest/gtest.h>

#include "core/store/store.h"
#include "tests/support/temp_repo.h"

namespace vyn::store {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

ino_t inode_of(const fs::path& file) {
  struct stat st;
  return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

Session numbered(int n) {
  // Long enough that a write is not one instant.
  Session s;
  for (int i = 0; i < 2000; ++i) s.tabs.push_back("/tab/" + std::to_string(n) + "/" + std::to_string(i));
  return s;
}

TEST(StoreCrash, KilledSavesLeaveAWholeFileAndNoTemporaryFile) {
  TempDir dir;
  ASSERT_TRUE(Store::load(dir.path())->save_session(numbered(0)));
  std::mt19937 random(12345);
  for (int round = 0; round < 20; ++round) {
    const ino_t before = inode_of(dir / "state.json");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto store = Store::load(dir.path());
      for (int n = 1;; ++n) (void)store->save_session(numbered(n));
    }
    // Once the child has saved (renamed a new file into place) it is inside its save loop.
    for (int i = 0; i < 10000 && inode_of(dir / "state.json") == before; ++i) ::usleep(500);
    ::usleep(std::uniform_int_distribution<unsigned>(0, 3000)(random));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    // Whatever was saved last is there whole.
    const auto saved = nlohmann::json::parse(read_file(dir / "state.json"));
    const auto tabs = saved["session"]["tabs"];
    ASSERT_EQ(tabs.size(), 2000u);
    const std::string first = tabs[0];
    const std::string prefix = first.substr(0, first.rfind('/') + 1);
    EXPECT_EQ(tabs[1999], prefix + "1999");

    auto store = Store::load(dir.path());
    EXPECT_EQ(store->problem(), std::nullopt);
    for (const auto& e : fs::directory_iterator(dir.path())) {
      EXPECT_EQ(e.path().filename(), "state.json");
    }
  }
}

TEST(StoreCrash, ProcessEndedInTheMiddleOfTheWriteKeepsTheOldFile) {
  TempDir dir;
  ASSERT_TRUE(Store::load(dir.path())->save_session(numbered(0)));
  const std::string old = read_file(dir / "state.json");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The system ends the process when a write passes this size: a crash after part of the
    // new text is on disk and before the rename.
    const rlimit limit{10000, 10000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto store = Store::load(dir.path());
    (void)store->save_session(numbered(1));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);

  EXPECT_EQ(read_file(dir / "state.json"), old);
  const fs::path temp = dir / ("state.json." + std::to_string(child) + ".tmp");
  ASSERT_TRUE(fs::exists(temp));
  EXPECT_EQ(fs::file_size(temp), 10000u);

  auto store = Store::load(dir.path());
  EXPECT_EQ(store->problem(), std::nullopt);
  EXPECT_EQ(store->session(), numbered(0));
  EXPECT_FALSE(fs::exists(temp));
}

}  // namespace
}  // namespace vyn::store
