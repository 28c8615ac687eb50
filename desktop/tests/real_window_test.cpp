// The real program, end to end: `vyn` with its embedded page and its own core, started on a
// repository this test builds; a screenshot of the screen must show the history drawn (one
// commit dot per commit on the graph's first lane).
#include <gtest/gtest.h>

#include <gdk/gdk.h>

#include "desktop/tests/web_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vyn::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kCommits = 9;

struct TempDir {
  fs::path path;
  TempDir() {
    char pattern[] = "/tmp/vyn-window-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path); }
};

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Runs git in `dir` with a fixed identity and no user or system settings.
void git(const fs::path& dir, std::vector<std::string> args) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("GIT_AUTHOR_NAME", "Ada Tester", 1);
    setenv("GIT_AUTHOR_EMAIL", "ada@example.com", 1);
    setenv("GIT_COMMITTER_NAME", "Ada Tester", 1);
    setenv("GIT_COMMITTER_EMAIL", "ada@example.com", 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    std::vector<char*> argv{const_cast<char*>("git"), const_cast<char*>("-C"),
                            const_cast<char*>(dir.c_str())};
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execvp("git", argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "git " << args.front();
}

// The first lane's colour in the light and in the dark theme.
constexpr std::array<std::array<int, 3>, 2> kLaneColours{{{0x25, 0x63, 0xeb}, {0x6b, 0x9b, 0xff}}};

struct Screen {
  int width = 0;
  int height = 0;
  std::vector<bool> lane;  // pixels of a first-lane colour
  bool at(int x, int y) const {
    return x >= 0 && y >= 0 && x < width && y < height && lane[static_cast<size_t>(y) * width + x];
  }
};

Screen grab_screen() {
  Screen screen;
  GdkWindow* root = gdk_get_default_root_window();
  screen.width = gdk_window_get_width(root);
  screen.height = gdk_window_get_height(root);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, screen.width, screen.height);
  if (!shot) return {};
  const int channels = gdk_pixbuf_get_n_channels(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  screen.lane.resize(static_cast<size_t>(screen.width) * screen.height);
  for (int y = 0; y < screen.height; ++y) {
    for (int x = 0; x < screen.width; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      for (const auto& c : kLaneColours) {
        if (std::abs(p[0] - c[0]) <= 24 && std::abs(p[1] - c[1]) <= 24 && std::abs(p[2] - c[2]) <= 24) {
          screen.lane[static_cast<size_t>(y) * screen.width + x] = true;
        }
      }
    }
  }
  if (const char* keep = std::getenv("VYN_DESKTOP_SNAPSHOT")) gdk_pixbuf_save(shot, keep, "png", nullptr, nullptr);
  g_object_unref(shot);
  return screen;
}

// The commit dots on the screen's longest vertical run of the first lane's colour (the graph's
// first lane): a dot, filled or a ring, is a stretch of screen rows where that colour spans
// at least 7 pixels around the line, which itself is 2 wide. Only rows along that run count:
// the tab's and the repository header's marks above the graph share the lane's colour and
// column.
int commit_dots(const Screen& screen) {
  constexpr int kDotReach = 8;  // a dot may stand out this far beyond the line's ends
  int best_x = -1;
  int best = 0;
  int best_end = 0;  // the row after the longest run
  for (int x = 0; x < screen.width; ++x) {
    int run = 0;
    for (int y = 0; y < screen.height; ++y) {
      run = screen.at(x, y) ? run + 1 : 0;
      if (run > best) {
        best = run;
        best_x = x;
        best_end = y + 1;
      }
    }
  }
  if (best_x < 0) return 0;
  const int top = std::max(0, best_end - best - kDotReach);
  const int bottom = std::min(screen.height, best_end + kDotReach);
  int dots = 0;
  bool inside = false;
  for (int y = top; y < bottom; ++y) {
    int leftmost = best_x + 8;
    int rightmost = best_x - 8;
    for (int x = best_x - 7; x <= best_x + 8; ++x) {
      if (screen.at(x, y)) {
        leftmost = std::min(leftmost, x);
        rightmost = std::max(rightmost, x);
      }
    }
    bool wide = rightmost - leftmost >= 6;
    if (wide && !inside) ++dots;
    inside = wide;
  }
  return dots;
}

TEST(RealWindow, TheProgramDrawsTheHistoryOfTheRepositoryItOpensAndAgainAfterItsPageCrashes) {
  TempDir dir;
  fs::path repo = dir.path / "project";
  fs::path config = dir.path / "config";
  fs::create_directories(repo);
  fs::create_directories(config);
  git(repo, {"init", "-q", "-b", "main"});
  for (int i = 1; i <= kCommits; ++i) {
    std::ofstream(repo / "count.txt") << i << "\n";
    git(repo, {"add", "count.txt"});
    git(repo, {"commit", "-q", "-m", "Commit number " + std::to_string(i)});
  }

  ASSERT_TRUE(gdk_init_check(nullptr, nullptr));
  fs::path out = dir.path / "vyn.out";
  fs::path err = dir.path / "vyn.err";
  pid_t pid = fork();
  if (pid == 0) {
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    setenv("VYN_CONFIG_DIR", config.c_str(), 1);
    execl(VYN_PROGRAM, VYN_PROGRAM, repo.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);

  int dots = 0;
  bool exited = false;
  auto end = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      break;
    }
    dots = commit_dots(grab_screen());
    if (dots == kCommits) break;
    std::this_thread::sleep_for(250ms);
  }
  // The page's process ends as in a crash: the window reloads the page, which draws the
  // repository's rows again (the core and its open repository lived on).
  pid_t web = exited ? 0 : testing::web_process_of(pid);
  EXPECT_GT(web, 0) << "no web process found";
  if (web > 0 && dots == kCommits) {
    ASSERT_EQ(kill(web, SIGKILL), 0);
    pid_t next = 0;
    int redrawn = 0;
    auto again = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < again) {
      next = testing::web_process_of(pid);
      if (next != 0 && next != web) {
        redrawn = commit_dots(grab_screen());
        if (redrawn == kCommits) break;
      }
      std::this_thread::sleep_for(250ms);
    }
    EXPECT_NE(next, 0) << "no new web process";
    EXPECT_NE(next, web);
    EXPECT_EQ(redrawn, kCommits) << "commit dots after the reload\n" << file_text(err);
  }

  if (!exited) {
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
  }
  EXPECT_FALSE(exited) << "vyn stopped early:\n" << file_text(err);
  EXPECT_EQ(dots, kCommits) << "commit dots on the screen\n" << file_text(err);
}

}  // namespace
}  // namespace vyn::desktop
