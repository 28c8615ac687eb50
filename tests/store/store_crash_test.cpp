// A process killed while it saves leaves the old file or the new one, never a mixture, and the
// next start clears its temporary file away.
#include <signal.h>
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
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto store = Store::load(dir.path());
      for (int n = 1;; ++n) (void)store->save_session(numbered(n));
    }
    ::usleep(std::uniform_int_distribution<unsigned>(1000, 20000)(random));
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

}  // namespace
}  // namespace vyn::store
