// Whole processes of the shell (with the test back end): the single-instance hand-over of a
// second launch, and start-up failures.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

struct TempDir {
  fs::path path;
  TempDir() {
    char pattern[] = "/tmp/vyn-launch-XXXXXX";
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

// One run of the probe program, its output going to files.
class Probe {
 public:
  Probe(const fs::path& cwd, std::vector<std::string> args, const fs::path& out_dir,
        const std::string& name, std::vector<std::string> unset_env = {},
        std::vector<std::string> set_env = {}) {
    stdout_ = out_dir / (name + ".out");
    stderr_ = out_dir / (name + ".err");
    pid_ = fork();
    if (pid_ == 0) {
      int out = open(stdout_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open(stderr_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(err, 2);
      if (chdir(cwd.c_str()) != 0) _exit(126);
      for (const auto& variable : unset_env) unsetenv(variable.c_str());
      for (const auto& variable : set_env) setenv(variable.c_str(), "1", 1);
      std::vector<char*> argv{const_cast<char*>(VYN_SHELL_PROBE)};
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(VYN_SHELL_PROBE, argv.data());
      _exit(127);
    }
  }

  ~Probe() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  std::string out() const { return file_text(stdout_); }
  std::string err() const { return file_text(stderr_); }

  bool wait_for_output(const std::string& text, std::chrono::milliseconds limit = 30s) const {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (out().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // The exit status, or -1 when the process is still running after `limit`.
  int wait_exit(std::chrono::milliseconds limit = 30s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

  void terminate() {
    kill(pid_, SIGTERM);
    if (wait_exit(10s) < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      reaped_ = true;
    }
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  fs::path stdout_;
  fs::path stderr_;
};

// GLib's complaints (a failed assertion inside GIO, a critical warning) in a process's error
// output: each is a fault of the program, even when it carries on.
bool has_glib_complaint(const std::string& err) {
  return err.find("CRITICAL") != std::string::npos || err.find("assertion") != std::string::npos;
}

// Activates the running instance's application action `name` over the session bus, as its
// menu would.
void activate_action(const char* name) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_NE(bus, nullptr) << error->message;
  GVariant* result = g_dbus_connection_call_sync(
      bus, "dev.vyn.Vyn", "/dev/vyn/Vyn", "org.gtk.Actions", "Activate",
      g_variant_new("(s@av@a{sv})", name, g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0),
                    g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
      nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  ASSERT_NE(result, nullptr) << error->message;
  g_variant_unref(result);
  g_object_unref(bus);
}

TEST(SecondLaunch, FoldersGoToTheFirstInstanceResolvedAgainstTheSecondsFolder) {
  TempDir dir;
  fs::create_directories(dir.path / "first");
  fs::create_directories(dir.path / "second" / "repo dir");
  std::ofstream(dir.path / "second" / "notes.txt") << "x";

  Probe first(dir.path / "first", {}, dir.path, "first");
  ASSERT_TRUE(first.wait_for_output("core ready\n")) << first.err();

  // A relative folder: the second's working folder counts, not the first's.
  Probe second(dir.path / "second", {"repo dir"}, dir.path, "second");
  EXPECT_EQ(second.wait_exit(), 0) << second.err();
  EXPECT_FALSE(has_glib_complaint(second.err())) << second.err();
  std::string expected = "opened " + (dir.path / "second" / "repo dir").string() + "\n";
  EXPECT_TRUE(first.wait_for_output(expected)) << first.out();
  EXPECT_EQ(second.out(), "");  // no core, no window of its own

  // A file and a missing folder open nothing (shown by the next launch's folder being the
  // only one that follows); no arguments at all only raise the window.
  Probe third(dir.path / "second", {"notes.txt", "missing"}, dir.path, "third");
  EXPECT_EQ(third.wait_exit(), 0) << third.err();
  Probe fourth(dir.path / "second", {}, dir.path, "fourth");
  EXPECT_EQ(fourth.wait_exit(), 0) << fourth.err();
  Probe fifth(dir.path, {(dir.path / "first").string()}, dir.path, "fifth");
  EXPECT_EQ(fifth.wait_exit(), 0) << fifth.err();
  std::string last = "opened " + (dir.path / "first").string() + "\n";
  ASSERT_TRUE(first.wait_for_output(last)) << first.out();
  EXPECT_EQ(first.out(), "core ready\n" + expected + last);

  // An open request from the system (what a file manager sends over the session bus): a file
  // URL of a folder, percent-encoded; a plain file opens nothing, and neither does the same
  // folder named on another host (GIO would hand the shell the local folder).
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_NE(bus, nullptr) << error->message;
  std::string folder_url = "file://" + (dir.path / "second").string() + "/repo%20dir";
  std::string file_url = "file://" + (dir.path / "second" / "notes.txt").string();
  std::string other_host_url = "file://otherhost" + (dir.path / "first").string();
  const gchar* urls[] = {file_url.c_str(), other_host_url.c_str(), folder_url.c_str(), nullptr};
  GVariant* result = g_dbus_connection_call_sync(
      bus, "dev.vyn.Vyn", "/dev/vyn/Vyn", "org.freedesktop.Application", "Open",
      g_variant_new("(^as@a{sv})", urls, g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
      nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  ASSERT_NE(result, nullptr) << error->message;
  g_variant_unref(result);
  g_object_unref(bus);
  ASSERT_TRUE(first.wait_for_output(expected + last + expected)) << first.out();
  EXPECT_EQ(first.out(), "core ready\n" + expected + last + expected);

  first.terminate();
}

TEST(SecondLaunch, ALaunchWithoutADisplayHandsItsFolderToTheRunningInstance) {
  TempDir dir;
  fs::create_directories(dir.path / "repo");
  Probe first(dir.path, {}, dir.path, "first");
  ASSERT_TRUE(first.wait_for_output("core ready\n")) << first.err();

  Probe second(dir.path, {"repo"}, dir.path, "headless", {"DISPLAY", "WAYLAND_DISPLAY"});
  EXPECT_EQ(second.wait_exit(), 0) << second.err();
  EXPECT_EQ(second.err(), "");
  ASSERT_TRUE(first.wait_for_output("opened " + (dir.path / "repo").string() + "\n"))
      << first.out();
  first.terminate();

  // With no instance left, a launch without a display is the first and stops as before.
  Probe alone(dir.path, {"repo"}, dir.path, "alone", {"DISPLAY", "WAYLAND_DISPLAY"});
  EXPECT_EQ(alone.wait_exit(), 101);
  EXPECT_EQ(alone.err(), "vyn: building the application failed: cannot open a display\n");
}

TEST(Startup, QuittingFromTheMenuEndsTheProgramWithoutComplaint) {
  TempDir dir;
  Probe probe(dir.path, {}, dir.path, "quit");
  ASSERT_TRUE(probe.wait_for_output("core ready\n")) << probe.err();
  activate_action("quit");
  EXPECT_EQ(probe.wait_exit(), 0) << probe.err();
  EXPECT_FALSE(has_glib_complaint(probe.err())) << probe.err();
}

TEST(Startup, WithoutADisplayTheProgramStopsWithStatus101) {
  TempDir dir;
  Probe probe(dir.path, {}, dir.path, "nodisplay", {"DISPLAY", "WAYLAND_DISPLAY"});
  EXPECT_EQ(probe.wait_exit(), 101);
  EXPECT_EQ(probe.err(), "vyn: building the application failed: cannot open a display\n");
  EXPECT_EQ(probe.out(), "");
}

TEST(Startup, ABrokenContextStopsTheProgramBeforeAnyWindow) {
  TempDir dir;
  Probe probe(dir.path, {}, dir.path, "nopage", {}, {"VYN_PROBE_NO_PAGE"});
  EXPECT_EQ(probe.wait_exit(), 101);
  EXPECT_EQ(probe.err(),
            "vyn: the generated application context panicked during creation: the embedded "
            "assets hold no readable /index.html\n");
  EXPECT_EQ(probe.out(), "");  // no back end was made
}

}  // namespace
}  // namespace vyn::desktop
