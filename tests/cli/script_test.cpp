// The installed `vyn` script, run by the real /bin/sh with a temporary PATH: its options, its
// refusals, and the top folder it hands to the program it starts.
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/cli/files.h"
#include "core/cli/script.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_repo.h"

namespace vyn::cli {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TempRepo;
using testing::write_file;

const std::string kUsage =
    "usage: vyn [path]\n"
    "       vyn -- <path starting with ->\n"
    "\n"
    "Opens the git repository that holds path (default: the current folder) in vyn. A\n"
    "repository already open there comes to the front; a linked worktree opens as itself.\n"
    "\n"
    "  -h, --help     show this help\n"
    "  -V, --version  show the version\n";

// A stand-in for the application: records its one argument, then renames the record into
// place so that a reader never sees half of it.
fs::path make_stub(const fs::path& at, const fs::path& record) {
  fs::create_directories(at.parent_path());
  write_file(at, "#!/bin/sh\nprintf '%s' \"$1\" > '" + record.string() + ".part'\nmv '" +
                     record.string() + ".part' '" + record.string() + "'\n");
  fs::permissions(at, fs::perms::owner_all);
  return at;
}

std::optional<std::string> wait_for_record(const fs::path& record) {
  for (int i = 0; i < 500; ++i) {
    if (fs::exists(record)) return read_file(record);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

class ScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::prepare_git_environment();
    env_.set("PATH", (dir_ / "bin").string() + ":/usr/bin:/bin");
    env_.unset("VYN_APP_BIN");
    install_with(std::nullopt);
  }

  void install_with(const std::optional<fs::path>& program) {
    fs::create_directories(dir_ / "bin");
    fs::remove(dir_ / "bin" / "vyn");
    auto installed = install(dir_ / "bin", launcher_script(kLauncherVersion, program));
    ASSERT_TRUE(installed) << installed.error().message;
  }

  ProcessResult run(const std::vector<std::string>& args, const fs::path& cwd,
                    const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {(dir_ / "bin" / "vyn").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    for (const auto& e : env) {
      const auto eq = e.find('=');
      env_.set(e.substr(0, eq), e.substr(eq + 1));
    }
    return testing::run_process(argv, cwd);
  }

  TempDir dir_;
  ScopedEnv env_;
};

TEST_F(ScriptTest, FirstLinesModeAndMarker) {
  const std::string text = read_file(dir_ / "bin" / "vyn");
  EXPECT_TRUE(text.starts_with("#!/bin/sh\n# vyn launcher, installed by vyn 0.1.0\n"));
  EXPECT_TRUE(has_marker(dir_ / "bin" / "vyn"));
  struct stat st;
  ASSERT_EQ(::stat((dir_ / "bin" / "vyn").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(ScriptTest, ModeIsExecutableWhateverTheUmask) {
  const mode_t old = ::umask(077);
  install_with(std::nullopt);
  ::umask(old);
  struct stat st;
  ASSERT_EQ(::stat((dir_ / "bin" / "vyn").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(ScriptTest, OptionsAndArgumentRefusals) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"-V"}, 0, "vyn 0.1.0\n", ""},
      {{"--version"}, 0, "vyn 0.1.0\n", ""},
      {{"-h"}, 0, kUsage, ""},
      {{"--help"}, 0, kUsage, ""},
      {{"-x"}, 2, "", "vyn: unknown option -x (for a path starting with -, use: vyn -- -x)\n" + kUsage},
      {{"--wat", "a"}, 2, "", "vyn: unknown option --wat (for a path starting with -, use: vyn -- --wat)\n" + kUsage},
      {{"a", "b"}, 2, "", "vyn: one path at most\n" + kUsage},
      {{"--", "a", "b"}, 2, "", "vyn: one path at most\n" + kUsage},
      {{"nope"}, 1, "", "vyn: nope: no such folder\n"},
      {{"-"}, 1, "", "vyn: -: no such folder\n"},
      {{"--", "-h"}, 1, "", "vyn: -h: no such folder\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const ProcessResult r = run(c.args, dir_.path());
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(ScriptTest, FoldersOutsideARepositoryAndBareRepositoriesAreRefused) {
  fs::create_directories(dir_ / "plain");
  ProcessResult r = run({"plain"}, dir_.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vyn: plain is not inside a git repository\n");

  TempRepo bare(true);
  r = run({bare.path().string()}, dir_.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vyn: " + bare.path().string() + " is not inside a git repository\n");
}

TEST_F(ScriptTest, StartsTheStandInWithTheTopFolder) {
  TempRepo repo;
  repo.commit("sub/f.txt", "1\n");
  repo.git({"worktree", "add", "-q", (dir_ / "linked").string()});
  const fs::path stub = make_stub(dir_ / "stub", dir_ / "record");
  struct Case {
    std::string arg;
    fs::path cwd;
    fs::path top;
  };
  const std::vector<Case> cases = {
      {"", repo.path() / "sub", repo.path()},
      {".", repo.path(), repo.path()},
      {"sub", repo.path(), repo.path()},
      {(repo.path() / "sub" / "f.txt").string(), dir_.path(), repo.path()},
      {"sub/f.txt", repo.path(), repo.path()},
      {(dir_ / "linked" / "sub").string(), dir_.path(), dir_ / "linked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    fs::remove(dir_ / "record");
    std::vector<std::string> args;
    if (!c.arg.empty()) args.push_back(c.arg);
    const ProcessResult r = run(args, c.cwd, {"VYN_APP_BIN=" + stub.string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(wait_for_record(dir_ / "record"), fs::canonical(c.top).string());
  }
}

TEST_F(ScriptTest, StartsTheRecordedProgramAndSurvivesAwkwardNames) {
  const fs::path awkward = dir_ / "my 'app\" $x";
  const fs::path stub = make_stub(awkward / "vyn-app", dir_ / "record");
  install_with(stub);
  // A repository whose name has spaces, quotes, a dollar and trailing newlines.
  const fs::path name = dir_ / "re po 'q\" $HOME\n\n";
  fs::create_directories(name);
  TempRepo repo{fs::path(name)};
  repo.git({"init", "-q"});
  const ProcessResult r = run({name.string()}, dir_.path());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(wait_for_record(dir_ / "record"), fs::canonical(name).string());
  EXPECT_TRUE(fs::canonical(name).string().ends_with("\n\n"));
}

TEST_F(ScriptTest, WithoutARecordedProgramItSaysSo) {
  TempRepo repo;
  ProcessResult r = run({repo.path().string()}, dir_.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "vyn: the vyn app is no longer at the place it was installed from.\n"
            "vyn: open vyn and choose Install 'vyn' Command again to point this command at it.\n");
  install_with(dir_ / "gone");
  r = run({repo.path().string()}, dir_.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vyn: the vyn app is no longer at " + (dir_ / "gone").string() +
                       ".\nvyn: open vyn and choose Install 'vyn' Command again to point this "
                       "command at it.\n");
}

TEST_F(ScriptTest, TheCallersGitEnvironmentDoesNotChooseTheRepository) {
  TempRepo repo;
  TempRepo other;
  const fs::path stub = make_stub(dir_ / "stub", dir_ / "record");
  const ProcessResult r = run({repo.path().string()}, dir_.path(),
                              {"VYN_APP_BIN=" + stub.string(), "GIT_DIR=" + (other.path() / ".git").string()});
  env_.unset("GIT_DIR");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(wait_for_record(dir_ / "record"), fs::canonical(repo.path()).string());
}

}  // namespace
}  // namespace vyn::cli
