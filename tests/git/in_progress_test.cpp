// The interrupted-operation reader on real repositories stopped by git itself in a merge,
// rebase, cherry-pick or revert.
#include "core/git/in_progress.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/git/conflict_judge.h"
#include "core/git/runner.h"
#include "core/git/status.h"
#include "core/rt/blocking_pool.h"
#include "tests/support/temp_repo.h"
#include "tests/support/waiting.h"

namespace vyn::git::progress {

void PrintTo(const ConflictFile& file, std::ostream* os) {
  *os << '{' << file.path << ", " << state_name(file.state) << '}';
}

namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TempRepo;
using testing::poll_until;
using testing::trim;
using testing::write_file;
using K = InProgressKind;
using S = ConflictState;

using Args = std::vector<std::string>;

const Args kRevParse = {"rev-parse",  "--git-path", "MERGE_HEAD",   "--git-path",
                        "CHERRY_PICK_HEAD", "--git-path", "REVERT_HEAD",  "--git-path",
                        "rebase-merge", "--git-path", "rebase-apply", "--git-path",
                        "MERGE_MSG",  "--git-path", "sequencer",    "--git-path",
                        "REBASE_HEAD"};

struct InProgressRead : ::testing::Test {
  std::shared_ptr<CommandLog> log = CommandLog::create();
  GitRunner runner{log};
  TempRepo repo;

  // The argument lists of the git runs since the last call, oldest first.
  std::vector<Args> runs() {
    std::vector<Args> args;
    for (const auto& record : log->query({seen_, std::nullopt, false})) {
      args.push_back(record.args);
      seen_ = record.id;
    }
    return args;
  }
  std::uint64_t seen_ = 0;

  // The banner as the background read builds it: a fresh status, then the reader.
  std::optional<InProgress> banner(const std::optional<IncomingName>& incoming = std::nullopt,
                                   const fs::path& folder = {}) {
    const fs::path cwd = folder.empty() ? repo.path() : folder;
    auto status = status::read(runner, cwd);
    EXPECT_TRUE(status) << status.error().message;
    if (!status) return std::nullopt;
    auto read = read_in_progress(runner, cwd, status->unmerged, incoming);
    EXPECT_TRUE(read) << read.error().message;
    return read ? *read : std::nullopt;
  }

  std::string rev(const std::string& name) { return trim(repo.git({"rev-parse", name})); }

  // "main" and "other" both change `file` from a common base.
  void diverge(const std::string& file) {
    repo.commit(file, "base\n");
    repo.git({"checkout", "-q", "-b", "other"});
    repo.commit(file, "theirs\n", "their change");
    repo.git({"checkout", "-q", "main"});
    repo.commit(file, "ours\n", "our change");
  }
};

TEST_F(InProgressRead, NothingInProgress) {
  repo.commit("f", "1\n");
  EXPECT_EQ(banner(), std::nullopt);
  auto kind = read_kind(runner, repo.path());
  ASSERT_TRUE(kind);
  EXPECT_EQ(*kind, std::nullopt);

  TempDir plain;
  auto outside = read_in_progress(runner, plain.path(), {}, std::nullopt);
  ASSERT_TRUE(outside) << "a folder git does not know is not an error here";
  EXPECT_EQ(*outside, std::nullopt);
  auto missing = read_in_progress(runner, plain.path() / "gone", {}, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::path_missing);
}

TEST_F(InProgressRead, MergeStoppedOnConflicts) {
  repo.write(".gitattributes",
             "image.bin merge=binary\nwide.txt conflict-marker-size=10\n"
             "wide-seven.txt conflict-marker-size=10\n");
  const std::vector<std::string> files = {"markers.txt", "resolved.txt", "image.bin", "wide.txt",
                                          "wide-seven.txt", "deleted.txt"};
  for (const auto& f : files) repo.write(f, "base\n");
  repo.git({"add", "."});
  repo.git({"commit", "-q", "-m", "base"});
  repo.git({"checkout", "-q", "-b", "other"});
  for (const auto& f : files) repo.write(f, "theirs\n");
  repo.git({"commit", "-q", "-am", "theirs"});
  repo.git({"checkout", "-q", "main"});
  repo.git({"rm", "-q", "deleted.txt"});
  for (const auto& f : files) {
    if (f != "deleted.txt") repo.write(f, "ours\n");
  }
  repo.git({"commit", "-q", "-am", "ours"});
  ASSERT_NE(repo.git_result({"merge", "other"}).code, 0);

  EXPECT_NE(testing::read_file(repo / "wide.txt").find("<<<<<<<<<< "), std::string::npos)
      << "git wrote markers of the configured size";
  repo.write("resolved.txt", "ours and theirs\n");
  repo.write("wide-seven.txt", "<<<<<<< seven only\nx\n>>>>>>> seven\n");

  auto got = banner();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->kind, K::merge);
  EXPECT_EQ(got->files, (std::vector<ConflictFile>{
                            {"deleted.txt", S::undecided},  // deleted on one side: no markers
                            {"image.bin", S::undecided},
                            {"markers.txt", S::markers},
                            {"resolved.txt", S::resolved},
                            {"wide-seven.txt", S::resolved},
                            {"wide.txt", S::markers},
                        }));
  EXPECT_EQ(got->file_count, 6u);
  EXPECT_EQ(got->step, std::nullopt);
  EXPECT_EQ(got->total, std::nullopt);
  EXPECT_EQ(got->subject, "Merge branch 'other'");
  EXPECT_EQ(got->incoming, "other");
  EXPECT_EQ(got->rebasing, std::nullopt);
  EXPECT_EQ(got->commit, std::nullopt);
  EXPECT_FALSE(got->empty);

  // The operation's own name wins, but only for the commit it was given for.
  const std::string theirs = rev("other");
  EXPECT_EQ(banner(IncomingName{theirs, "their side"})->incoming, "their side");
  EXPECT_EQ(banner(IncomingName{rev("main"), "stale"})->incoming, "other");

  auto kind = read_kind(runner, repo.path());
  ASSERT_TRUE(kind);
  EXPECT_EQ(*kind, K::merge);
}

TEST_F(InProgressRead, MergeSubjectSkipsCommentsOrFallsBackToTheLog) {
  diverge("f");
  ASSERT_NE(repo.git_result({"merge", "other"}).code, 0);
  const auto files = StateFiles::read(runner, repo.path());
  ASSERT_TRUE(files && *files);
  write_file((*files)->merge_msg, "# Conflicts:\n#\tf\n\n  Merge the other side  \nbody\n");
  EXPECT_EQ(banner()->subject, "Merge the other side");
  fs::remove((*files)->merge_msg);
  runs();
  EXPECT_EQ(banner()->subject, "their change");
  EXPECT_EQ(runs(), (std::vector<Args>{
                        status::status_args(),
                        kRevParse,
                        {"log", "-1", "--no-walk", "--encoding=UTF-8", "--format=%s", "MERGE_HEAD",
                         "--"},
                        {"check-attr", "-z", "merge", "conflict-marker-size", "--", "f"},
                        {"for-each-ref", "--points-at=" + rev("other"), "--format=%(refname)",
                         "refs/heads", "refs/remotes", "refs/tags"},
                    }));
}

TEST_F(InProgressRead, TheRepositorysLogOutputEncodingKeepsTheSubject) {
  diverge("f");
  ASSERT_NE(repo.git_result({"merge", "other"}).code, 0);
  const auto files = StateFiles::read(runner, repo.path());
  ASSERT_TRUE(files && *files);
  fs::remove((*files)->merge_msg);
  repo.git({"config", "i18n.logOutputEncoding", "UTF-16LE"});
  EXPECT_EQ(banner()->subject, "their change");
}

TEST_F(InProgressRead, IncomingNameFromRefs) {
  diverge("f");
  const std::string theirs = rev("other");
  ASSERT_NE(repo.git_result({"merge", theirs}).code, 0);
  repo.git({"branch", "-D", "other"});
  repo.git({"tag", "a-tag", theirs});
  EXPECT_EQ(banner()->incoming, "a-tag");
  repo.git({"update-ref", "refs/remotes/origin/HEAD", theirs});
  EXPECT_EQ(banner()->incoming, "a-tag") << "a remote's HEAD is no name";
  repo.git({"update-ref", "refs/remotes/origin/topic", theirs});
  EXPECT_EQ(banner()->incoming, "origin/topic");
  repo.git({"branch", "zeta", theirs});
  repo.git({"branch", "alpha", theirs});
  EXPECT_EQ(banner()->incoming, "alpha") << "the first branch in git's order";
  repo.git({"branch", "-D", "alpha", "zeta"});
  repo.git({"update-ref", "-d", "refs/remotes/origin/topic"});
  repo.git({"tag", "-d", "a-tag"});
  EXPECT_EQ(banner()->incoming, theirs.substr(0, 8));
}

struct RebaseCase {
  const char* backend;
  const char* folder;
};

class RebaseStopped : public InProgressRead,
                      public ::testing::WithParamInterface<RebaseCase> {};

TEST_P(RebaseStopped, AtTheSecondOfThree) {
  repo.commit("shared", "base\n");
  repo.git({"checkout", "-q", "-b", "topic"});
  repo.commit("one", "1\n", "first of three");
  repo.commit("shared", "topic\n", "second of three");
  const std::string second = repo.head();
  repo.commit("three", "3\n", "third of three");
  repo.git({"checkout", "-q", "main"});
  repo.commit("shared", "main\n", "main moves on");
  repo.git({"checkout", "-q", "topic"});
  ASSERT_NE(repo.git_result({"rebase", GetParam().backend, "main"}).code, 0);
  ASSERT_TRUE(fs::is_directory(repo.path() / ".git" / GetParam().folder));

  auto got = banner();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->kind, K::rebase);
  EXPECT_EQ(got->step, 2u);
  EXPECT_EQ(got->total, 3u);
  EXPECT_EQ(got->subject, "second of three");
  EXPECT_EQ(got->incoming, "main");
  EXPECT_EQ(got->rebasing, "topic");
  EXPECT_EQ(got->commit, second);
  EXPECT_EQ(got->files, (std::vector<ConflictFile>{{"shared", S::markers}}));
  EXPECT_FALSE(got->empty);
}

INSTANTIATE_TEST_SUITE_P(Backends, RebaseStopped,
                         ::testing::Values(RebaseCase{"--merge", "rebase-merge"},
                                           RebaseCase{"--apply", "rebase-apply"}),
                         [](const auto& info) { return std::string(info.param.folder + 7); });

TEST_F(InProgressRead, RebaseStoppedToEditADetachedHead) {
  const std::string onto = repo.commit("f", "1\n", "one");
  repo.commit("g", "2\n", "two");
  repo.git({"checkout", "-q", "--detach"});
  ASSERT_EQ(repo.git_result({"rebase", "-i", "HEAD~1"},
                            {"GIT_SEQUENCE_EDITOR=sed -i 1s/^pick/edit/"})
                .code,
            0);
  ASSERT_TRUE(fs::exists(repo / ".git/rebase-merge/amend"));
  ASSERT_TRUE(fs::exists(repo / ".git/REBASE_HEAD"));

  auto got = banner();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->kind, K::rebase);
  EXPECT_EQ(got->step, 1u);
  EXPECT_EQ(got->total, 1u);
  EXPECT_EQ(got->subject, "two");
  EXPECT_EQ(got->commit, std::nullopt) << "the commit was made; git stopped after it";
  EXPECT_EQ(got->rebasing, std::nullopt) << "no branch is being rebased";
  EXPECT_EQ(got->incoming, onto.substr(0, 8));
  EXPECT_FALSE(got->empty);
}

TEST_F(InProgressRead, CherryPickAndRevertStoppedOnConflicts) {
  diverge("f");
  const std::string theirs = rev("other");
  ASSERT_NE(repo.git_result({"cherry-pick", theirs}).code, 0);
  runs();
  auto picked = banner();
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->kind, K::cherry_pick);
  EXPECT_EQ(picked->subject, "their change");
  EXPECT_EQ(picked->incoming, theirs.substr(0, 8));
  EXPECT_EQ(picked->commit, theirs);
  EXPECT_EQ(picked->files, (std::vector<ConflictFile>{{"f", S::markers}}));
  EXPECT_EQ(picked->step, std::nullopt);
  EXPECT_EQ(picked->rebasing, std::nullopt);
  EXPECT_FALSE(picked->empty);
  // The subject comes from the prepared message, the name from the id, and an unmerged entry
  // settles "empty" without asking git.
  EXPECT_EQ(runs(), (std::vector<Args>{
                        status::status_args(),
                        kRevParse,
                        {"check-attr", "-z", "merge", "conflict-marker-size", "--", "f"},
                    }));
  repo.git({"cherry-pick", "--abort"});

  repo.commit("f", "later\n", "later change");
  const std::string undone = rev("HEAD~1");
  ASSERT_NE(repo.git_result({"revert", "--no-edit", undone}).code, 0);
  auto reverted = banner();
  ASSERT_TRUE(reverted);
  EXPECT_EQ(reverted->kind, K::revert);
  EXPECT_EQ(reverted->subject, "Revert \"our change\"");
  EXPECT_EQ(reverted->incoming, undone.substr(0, 8));
  EXPECT_EQ(reverted->commit, undone);
  EXPECT_EQ(reverted->files, (std::vector<ConflictFile>{{"f", S::markers}}));
}

TEST_F(InProgressRead, SequencerBetweenPicks) {
  repo.commit("f", "base\n");
  repo.git({"checkout", "-q", "-b", "other"});
  const std::string a = repo.commit("a", "a\n", "pick a");
  const std::string b = repo.commit("f", "theirs\n", "pick b");
  const std::string c = repo.commit("c", "c\n", "pick c");
  repo.git({"checkout", "-q", "main"});
  repo.commit("f", "ours\n");
  ASSERT_NE(repo.git_result({"cherry-pick", a, b, c}).code, 0);

  auto stopped = banner();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->kind, K::cherry_pick);
  EXPECT_EQ(stopped->commit, b);
  EXPECT_EQ(stopped->subject, "pick b");

  // Committing by hand ends this pick; only the sequencer knows that more are to come.
  repo.write("f", "resolved\n");
  repo.git({"add", "f"});
  repo.git({"commit", "-q", "--no-edit"});
  auto between = banner();
  ASSERT_TRUE(between);
  EXPECT_EQ(between->kind, K::cherry_pick);
  EXPECT_EQ(between->subject, std::nullopt);
  EXPECT_EQ(between->commit, std::nullopt);
  EXPECT_EQ(between->incoming, std::nullopt);
  EXPECT_TRUE(between->files.empty());
  EXPECT_FALSE(between->empty);
}

TEST_F(InProgressRead, SequencerTodoFirstWordDecides) {
  repo.commit("f", "1\n");
  const auto files = StateFiles::read(runner, repo.path());
  ASSERT_TRUE(files && *files);
  const struct {
    std::string todo;
    std::optional<K> kind;
  } cases[] = {
      {"pick 1234 a\nrevert 5678 b\n", K::cherry_pick},
      {"# comment\n\n  p 1234 a\n", K::cherry_pick},
      {"revert 1234 a\npick 5678 b\n", K::revert},
      {"squash 1234 a\npick 5678 b\n", std::nullopt},
      {"edit 1234 a\n", std::nullopt},
      {"# only comments\n", std::nullopt},
  };
  for (const auto& c : cases) {
    write_file((*files)->sequencer / "todo", c.todo);
    EXPECT_EQ((*files)->kind(), c.kind) << c.todo;
  }
}

TEST_F(InProgressRead, MailboxApplyingIsNoOperation) {
  diverge("f");
  repo.git({"format-patch", "-q", "-1", "other", "-o", (repo / "patches").string()});
  ASSERT_NE(repo.git_result({"am", "patches/0001-their-change.patch"}).code, 0);
  ASSERT_TRUE(fs::exists(repo / ".git/rebase-apply/applying"));
  EXPECT_EQ(banner(), std::nullopt);
}

TEST_F(InProgressRead, EmptyCherryPick) {
  repo.commit("f", "base\n");
  repo.git({"checkout", "-q", "-b", "other"});
  const std::string same = repo.commit("f", "same\n", "same change");
  repo.git({"checkout", "-q", "main"});
  repo.commit("f", "same\n", "made here too");
  ASSERT_NE(repo.git_result({"cherry-pick", same}).code, 0);
  runs();
  auto got = banner();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->kind, K::cherry_pick);
  EXPECT_EQ(got->commit, same);
  EXPECT_TRUE(got->files.empty());
  EXPECT_TRUE(got->empty);
  const auto read = runs();
  ASSERT_FALSE(read.empty());
  EXPECT_EQ(read.back(), (Args{"diff", "--quiet", "HEAD", "--"}));

  repo.write("f", "dirty\n");
  EXPECT_FALSE(banner()->empty) << "the working tree differs from HEAD";
}

TEST_F(InProgressRead, OnlyTheFirst200AreShown) {
  const std::vector<std::string> names = testing::numbered_files(201);
  testing::merge_with_conflicts(repo, names);

  runs();
  auto got = banner();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->file_count, 201u);
  ASSERT_EQ(got->files.size(), 200u);
  EXPECT_EQ(got->files.back().path, names[199]);
  for (const auto& f : got->files) EXPECT_EQ(f.state, S::markers) << f.path;

  // Attributes are asked for the 200 shown paths, 100 per run; the 201st is never judged.
  std::vector<Args> attr_runs;
  for (auto& args : runs()) {
    if (args.front() == "check-attr") attr_runs.push_back(std::move(args));
  }
  ASSERT_EQ(attr_runs.size(), 2u);
  for (std::size_t b = 0; b < 2; ++b) {
    Args expected = {"check-attr", "-z", "merge", "conflict-marker-size", "--"};
    expected.insert(expected.end(), names.begin() + 100 * b, names.begin() + 100 * (b + 1));
    EXPECT_EQ(attr_runs[b], expected);
  }
  const fs::path root = fs::canonical(repo.path());
  auto cached = [&](const std::string& name) {
    struct stat st;
    if (::lstat((root / name).c_str(), &st) != 0) return std::optional<S>();
    const FileKey key{static_cast<std::uint64_t>(st.st_size),
                      static_cast<std::uint64_t>(st.st_ino), kDefaultMarkerSize,
                      FileKey::Time{st.st_mtim.tv_sec, st.st_mtim.tv_nsec}};
    return judged().lookup((root / name).native(), key);
  };
  EXPECT_EQ(cached(names[199]), S::markers);
  EXPECT_EQ(cached(names[200]), std::nullopt);
}

// An aborted status read must not sit waiting for the file judging: the job stops at its next
// file and the read gives up at once. The pool is kept busy so that the judging cannot have
// begun before the cancel.
TEST_F(InProgressRead, ACancelledReadStopsTheJudging) {
  testing::merge_with_conflicts(repo, {"a.txt", "b.txt"});
  auto status = status::read(runner, repo.path());
  ASSERT_TRUE(status);

  // git, but it says when the attributes have been asked: the judging comes next.
  TempDir wrapper_dir;
  const fs::path asked = wrapper_dir.path() / "attributes-asked";
  write_file(wrapper_dir.path() / "git", "#!/bin/sh\n/usr/bin/git \"$@\"\nrc=$?\n"
                                         "case \"$*\" in *check-attr*) touch '" +
                                             asked.string() + "' ;; esac\nexit $rc\n");
  fs::permissions(wrapper_dir.path() / "git", fs::perms::owner_all);
  const GitRunner wrapped = runner.with_login_path(wrapper_dir.path().string() + ":/usr/bin:/bin");

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<std::future<void>> blockers;
  for (int i = 0; i < 16; ++i) {
    blockers.push_back(rt::BlockingPool::shared().submit([released] { released.wait(); }));
  }

  std::stop_source cancel;
  std::atomic<bool> returned{false};
  std::optional<Result<std::optional<InProgress>>> read;
  std::jthread reader([&] {
    read = read_in_progress(wrapped, repo.path(), status->unmerged, std::nullopt,
                            cancel.get_token());
    returned = true;
  });
  const bool was_asked = poll_until([&] { return fs::exists(asked); });
  cancel.request_stop();
  // The pool stays busy until the release below: a bound far above a busy machine's delays
  // still tells a read that waits for it apart.
  const bool returned_in_time = poll_until([&] { return returned.load(); }, std::chrono::seconds(30));
  release.set_value();
  reader.join();
  for (auto& blocker : blockers) blocker.get();
  ASSERT_TRUE(was_asked) << "the attributes were never asked";
  EXPECT_TRUE(returned_in_time) << "the cancelled read waited for the busy pool";
  ASSERT_TRUE(read && !*read);

  // The job, once it ran, judged nothing.
  rt::BlockingPool::shared().submit([] {}).get();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const fs::path root = fs::canonical(repo.path());
  for (const char* name : {"a.txt", "b.txt"}) {
    struct stat st;
    ASSERT_EQ(::lstat((root / name).c_str(), &st), 0);
    const FileKey key{static_cast<std::uint64_t>(st.st_size),
                      static_cast<std::uint64_t>(st.st_ino), kDefaultMarkerSize,
                      FileKey::Time{st.st_mtim.tv_sec, st.st_mtim.tv_nsec}};
    EXPECT_EQ(judged().lookup((root / name).native(), key), std::nullopt) << name;
  }
}

TEST(JudgeFiles, AStoppedJudgingReadsNothingMore) {
  TempDir root;
  write_file(root / "a.txt", "<<<<<<< ours\n");
  JudgeCache cache;
  std::stop_source stop;
  stop.request_stop();
  const auto states = judge_files(root.path(), {JudgeItem{"a.txt"}}, 1 << 20, cache,
                                  stop.get_token());
  EXPECT_EQ(states, std::vector<S>{S::undecided});
  EXPECT_EQ(cache.size(), 0u);
}

TEST_F(InProgressRead, LinkedWorktreeHasItsOwnStateFiles) {
  diverge("f");
  repo.git({"checkout", "-q", "--detach"});
  TempDir holder;
  const fs::path linked = holder.path() / "linked";
  repo.git({"worktree", "add", "-q", linked.string(), "main"});
  ASSERT_NE(testing::TempRepo(linked).git_result({"merge", "other"}).code, 0);

  auto in_linked = banner(std::nullopt, linked);
  ASSERT_TRUE(in_linked);
  EXPECT_EQ(in_linked->kind, K::merge);
  EXPECT_EQ(in_linked->files, (std::vector<ConflictFile>{{"f", S::markers}}));
  EXPECT_EQ(banner(), std::nullopt) << "the main worktree has nothing in progress";
}

TEST_F(InProgressRead, StateFileReaders) {
  TempDir dir;
  write_file(dir / "num", " +42\n");
  write_file(dir / "big", "4294967296\n");
  write_file(dir / "neg", "-1\n");
  write_file(dir / "max", "4294967295");
  EXPECT_EQ(read_number(dir.path(), "num"), 42u);
  EXPECT_EQ(read_number(dir.path(), "max"), 4294967295u);
  EXPECT_EQ(read_number(dir.path(), "big"), std::nullopt);
  EXPECT_EQ(read_number(dir.path(), "neg"), std::nullopt);
  EXPECT_EQ(read_number(dir.path(), "missing"), std::nullopt);

  const std::string oid(40, 'a');
  write_file(dir / "head", oid + "\nrest\n");
  write_file(dir / "upper", std::string(64, 'F') + "\r\n");
  write_file(dir / "short", "abc\n");
  EXPECT_EQ(first_line(dir / "head"), oid);
  EXPECT_EQ(first_line(dir / "upper"), std::string(64, 'F'));
  EXPECT_EQ(first_line(dir / "short"), std::nullopt);
  EXPECT_EQ(first_line(dir / "missing"), std::nullopt);
}

TEST(InProgressJson, KeysAndValues) {
  InProgress record;
  record.kind = InProgressKind::cherry_pick;
  record.files = {{"a", ConflictState::markers}, {"b", ConflictState::resolved}};
  record.file_count = 2;
  record.subject = "s";
  EXPECT_EQ(serialize(record).dump(),
            R"({"commit":null,"empty":false,"fileCount":2,"files":[{"path":"a","state":"markers"},)"
            R"({"path":"b","state":"resolved"}],"incoming":null,"kind":"cherry-pick",)"
            R"("rebasing":null,"step":null,"subject":"s","total":null})");
  record.kind = InProgressKind::rebase;
  record.step = 1;
  record.total = 3;
  record.empty = true;
  const auto value = serialize(record);
  EXPECT_EQ(value["kind"], "rebase");
  EXPECT_EQ(value["step"], 1);
  EXPECT_EQ(value["total"], 3);
  EXPECT_EQ(value["empty"], true);
  EXPECT_EQ(serialize(ConflictState::undecided), "undecided");
  EXPECT_EQ(serialize(InProgressKind::revert), "revert");
  EXPECT_EQ(serialize(InProgressKind::merge), "merge");
}

}  // namespace
}  // namespace vyn::git::progress
