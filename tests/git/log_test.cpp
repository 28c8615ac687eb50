/*
 * Tests the git log reader end to end, in four layers. log_args builds the argv from a view's
 * filter and flags, and tips_except_head and parse_int are checked as helpers. LogParser turns
 * NUL-terminated records into Commit values, however the bytes are chunked. read and stream run
 * git through a GitRunner and hand commits to a sink in batches. The fixture records every command
 * in a shared CommandLog, so each reading test can assert the exact order of git invocations: log,
 * then rev-parse, then a retried log or for-each-ref.
 */
#include "core/git/log.h"

#include <chrono>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/git/runner.h"
#include "tests/support/fake_git.h"
#include "tests/support/temp_repo.h"

namespace vyn::git::log {

// Failures show the fields, not the record's bytes.
void PrintTo(const Commit& c, std::ostream* os) {
  *os << "{" << ::testing::PrintToString(c.hash) << " parents "
      << ::testing::PrintToString(c.parents) << " " << ::testing::PrintToString(c.author_name)
      << " " << ::testing::PrintToString(c.author_email) << " " << c.author_time << " "
      << c.commit_time << " " << ::testing::PrintToString(c.subject) << "}";
}

namespace {

using namespace std::chrono_literals;
using testing::FakeGit;
using testing::TempDir;
using testing::TempRepo;
using Strings = std::vector<std::string>;

// Copies kFormat into a std::string so it compares equal to vector elements. The last check pins
// its text: seven fields joined by %x00, and -z ends each record with a NUL as well.
const std::string kFmt(kFormat);

// ---- Arguments ------------------------------------------------------------------------------

TEST(LogArgs, FollowTheView) {
  // Tells log_args which filter names are remote branches, so "origin/main" qualifies as
  // refs/remotes/ while "origin/mai", absent from this list, becomes refs/heads/origin/mai.
  const Strings remotes = {"origin/main", "origin/topic"};
  // ViewOptions is filled positionally: the filter, then three flags. Clearing the first two drops
  // --remotes and --tags but keeps --branches and HEAD.
  struct Case {
    const char* name;
    repo::ViewOptions view;
    Strings expected;
  } cases[] = {
      {"everything",
       {std::nullopt, true, true, true},
       {"log", "--encoding=UTF-8", kFmt, "-z", "--date-order", "--branches", "--remotes", "--tags", "HEAD", "--"}},
      {"no remotes, no tags",
       {std::nullopt, false, false, true},
       {"log", "--encoding=UTF-8", kFmt, "-z", "--date-order", "--branches", "HEAD", "--"}},
      {"a local and a remote branch, in the filter's order",
       {Strings{"topic", "origin/main"}, true, true, true},
       {"log", "--encoding=UTF-8", kFmt, "-z", "--date-order", "refs/heads/topic", "refs/remotes/origin/main", "--"}},
      {"a local name that only resembles a remote branch",
       {Strings{"origin/mai"}, true, true, true},
       {"log", "--encoding=UTF-8", kFmt, "-z", "--date-order", "refs/heads/origin/mai", "--"}},
      {"an empty filter", {Strings{}, true, true, true}, {"log", "--encoding=UTF-8", kFmt, "-z", "--date-order", "--"}},
  };
  // The whole argv must match, order included. Any filter replaces --branches, --remotes, --tags
  // and HEAD with qualified refs, and an empty filter leaves no tips, only "--".
  for (const auto& c : cases) EXPECT_EQ(log_args(c.view, remotes), c.expected) << c.name;
  EXPECT_EQ(kFmt, "--format=%H%x00%P%x00%an%x00%ae%x00%at%x00%ct%x00%s");
}

// Only positions below the given end are searched. Here the end is 4, the index of "--", so HEAD
// at 1 and 3 is dropped and the HEAD at 5 survives.
TEST(LogArgs, TipsExceptHeadRemovesOnlyTheTipsBeforeTheEnd) {
  const Strings args = {"log", "HEAD", "--branches", "HEAD", "--", "HEAD"};
  EXPECT_EQ(tips_except_head(args, 4), (Strings{"log", "--branches", "--", "HEAD"}));
}

// Accepts an optional sign and then digits only, across the full int64 range. Overflowing by one,
// empty text, a bare sign, trailing letters and a leading space all give nullopt.
TEST(ParseInt, ReadsSignedDecimalsInRange) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"1700000000", 1700000000},
      {"-5", -5},
      {"+7", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"12a", std::nullopt},
      {" 1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_int(c.text), c.value) << c.text;
}

// ---- Parser ---------------------------------------------------------------------------------

const std::string kHashA(40, 'a');
const std::string kHashB(40, 'b');
const std::string kHashC(40, 'c');

// Built with a count because a "\0" literal would construct an empty string.
const std::string kEnd(1, '\0');

// One record as git prints it: every field ended by NUL.
std::string record(const std::string& hash, const std::string& parents, const std::string& subject,
                   const std::string& author_time = "1700000000") {
  // Fields follow kFormat's order. The author name ends in a two-byte UTF-8 character to prove
  // multibyte text survives, and the commit time is fixed 60 seconds after the default author
  // time.
  return hash + kEnd + parents + kEnd + "Ann \xc3\xa9" + kEnd + "ann@example.com" + kEnd +
         author_time + kEnd + "1700000060" + kEnd + subject + kEnd;
}

// cuts are ascending byte offsets. The stream size is appended so the last piece is fed too, and
// one parser spans all feeds so partial records carry over. For a 100-byte stream with cuts {30},
// it feeds [0,30) and then [30,100).
std::vector<Commit> parse_in_chunks(const std::string& stream, std::vector<std::size_t> cuts) {
  LogParser parser;
  std::vector<Commit> out;
  std::size_t at = 0;
  cuts.push_back(stream.size());
  for (std::size_t cut : cuts) {
    parser.feed(std::string_view(stream).substr(at, cut - at), out);
    at = cut;
  }
  return out;
}

TEST(LogParser, ReadsFieldsParentsAndTimes) {
  const std::string stream = record(kHashA, "", "root") + record(kHashB, kHashA, "second") +
                             record(kHashC, kHashA + " " + kHashB, "merge");
  // No cuts, so the whole stream goes in a single feed.
  const auto commits = parse_in_chunks(stream, {});
  ASSERT_EQ(commits.size(), 3u);
  EXPECT_EQ(commits[0].hash, kHashA);
  // An empty %P field must yield an empty vector, not one empty string.
  EXPECT_TRUE(commits[0].parents.empty()) << "a root commit has no parents";
  EXPECT_EQ(commits[0].author_name, "Ann \xc3\xa9");
  EXPECT_EQ(commits[0].author_email, "ann@example.com");
  EXPECT_EQ(commits[0].author_time, 1700000000);
  EXPECT_EQ(commits[0].commit_time, 1700000060);
  EXPECT_EQ(commits[0].subject, "root");
  EXPECT_EQ(commits[1].parents, (Strings{kHashA}));
  // Space-separated parents split into separate entries, in git's order.
  EXPECT_EQ(commits[2].parents, (Strings{kHashA, kHashB}));
}

TEST(LogParser, ARecordSplitAnywhereComesOutOnce) {
  const std::string stream = record(kHashA, "", "first subject") + record(kHashB, kHashA, "two");
  const auto whole = parse_in_chunks(stream, {});
  ASSERT_EQ(whole.size(), 2u);
  // Tries every single split point, then one byte per feed. The parser must buffer partial fields
  // and never emit a record early or twice.
  for (std::size_t cut = 1; cut < stream.size(); ++cut) {
    EXPECT_EQ(parse_in_chunks(stream, {cut}), whole) << "split at byte " << cut;
  }
  std::vector<std::size_t> every_byte;
  for (std::size_t i = 1; i < stream.size(); ++i) every_byte.push_back(i);
  EXPECT_EQ(parse_in_chunks(stream, every_byte), whole);
}

TEST(LogParser, KeepsControlBytesInTheTextAndDropsBadRecords) {
  // Holds \x1f, \x1e, a newline and a full-length hash, which a format using those bytes as
  // separators would misread. With NUL separators they are plain subject text.
  const std::string forged_looking = "a\x1f" "b\x1e\n" + kHashB + "\x1f\x1fMallory\x1f";
  // Of seven records only two survive. A bad or empty hash, or any non-hex parent (even the second
  // of two), drops the whole record. A non-numeric time is kept as 0. The last record, cut to 60
  // bytes, ends inside the email field, so it has no terminator.
  const std::string stream = record(kHashA, "", forged_looking) + record("xyz", "", "bad hash") +
                             record("", "", "empty hash") + record(kHashB, "not-a-hash", "parent") +
                             record(kHashB, kHashA + " zz", "second parent") +
                             record(kHashC, "", "late", "soon") +
                             record(kHashB, "", "unterminated").substr(0, 60);
  LogParser parser;
  std::vector<Commit> commits;
  parser.feed(stream, commits);
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_EQ(commits[0].subject, forged_looking) << "separators of old stay in the subject";
  EXPECT_EQ(commits[0].author_name, "Ann \xc3\xa9");
  EXPECT_EQ(commits[1].hash, kHashC);
  EXPECT_EQ(commits[1].author_time, 0) << "a time that is no number reads as 0";
  // pending() counts bytes buffered but not yet part of a finished record, here exactly the 60 cut
  // bytes.
  EXPECT_EQ(parser.pending(), 60u) << "only the unterminated record is held";
}

// Where an id is expected only a full-length one counts: a shorter run of hex digits is what
// output in another encoding leaves, not a commit.
TEST(LogParser, OnlyFullLengthIdsMakeRows) {
  // Ids of exactly 40 or 64 hex digits count. The 1-digit ids, 39 and 41 characters, and the
  // 8-digit parent all drop their records, leaving the 64-digit one and kHashB.
  const std::string sha256(64, 'd');
  const std::string stream = record("5", "", "short") + record("b", "", "one digit") +
                             record(kHashA, "17971200", "short parent") +
                             record(std::string(39, 'a'), "", "one short") +
                             record(std::string(41, 'a'), "", "one long") +
                             record(sha256, kHashA, "sha-256 width") + record(kHashB, "", "full");
  const auto commits = parse_in_chunks(stream, {});
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_EQ(commits[0].hash, sha256);
  EXPECT_EQ(commits[1].hash, kHashB);
}

TEST(LogParser, InvalidUtf8IsReplaced) {
  // A lone \xe9 is not valid UTF-8, so the parser replaces it with U+FFFD, encoded EF BF BD.
  const auto commits = parse_in_chunks(record(kHashA, "", "caf\xe9"), {});
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0].subject, "caf\xEF\xBF\xBD");
}

// ---- Reading --------------------------------------------------------------------------------

struct ReadFixture : ::testing::Test {
  // Shared with the runner, which records each git command it runs. logged_commands requires every
  // entry to be a read and keeps only the first argument, the subcommand.
  std::shared_ptr<CommandLog> command_log = CommandLog::create();
  GitRunner runner{command_log};
  std::vector<std::vector<Commit>> batches;

  // Appends each delivered batch. all() flattens the batches in delivery order, so tests can
  // ignore where the batch boundaries fell.
  BatchSink sink() {
    return [this](std::vector<Commit>&& batch) { batches.push_back(std::move(batch)); };
  }
  std::vector<Commit> all() const {
    std::vector<Commit> out;
    for (const auto& b : batches) out.insert(out.end(), b.begin(), b.end());
    return out;
  }
  Strings subjects() const {
    Strings out;
    for (const auto& c : all()) out.push_back(c.subject);
    return out;
  }
  Strings logged_commands() const {
    Strings out;
    for (const auto& r : command_log->query({})) {
      EXPECT_EQ(r.kind, CommandKind::read);
      out.push_back(r.args.empty() ? "" : r.args.front());
    }
    return out;
  }
};

// No filter and all flags on, giving the full tip list with HEAD.
const repo::ViewOptions kAll{std::nullopt, true, true, true};

TEST_F(ReadFixture, ReadsARealHistoryNewestFirst) {
  TempRepo repo;
  const std::string first = repo.commit("a.txt", "1\n", "first");
  const std::string second = repo.commit("b.txt", "2\n", "second");
  // A branch and an annotated tag on the first commit must not list it twice: two commits are
  // expected.
  repo.git({"branch", "side", first});
  repo.git({"tag", "-a", "v1", "-m", "tag", first});
  auto read_ok = read(runner, repo.path(), log_args(kAll, {}), sink());
  ASSERT_TRUE(read_ok) << read_ok.error().message;
  const auto commits = all();
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_EQ(commits[0].hash, second);
  EXPECT_EQ(commits[0].parents, (Strings{first}));
  EXPECT_EQ(commits[0].author_name, "Test User");
  EXPECT_EQ(commits[0].author_email, "test@example.com");
  EXPECT_EQ(commits[0].subject, "second");
  EXPECT_EQ(commits[1].hash, first);
  EXPECT_TRUE(commits[1].parents.empty());
  // The test expects the helper's commits to be spaced 60 seconds apart.
  EXPECT_EQ(commits[1].commit_time + 60, commits[0].commit_time);
  // A log that succeeds first time needs no fallback commands.
  EXPECT_EQ(logged_commands(), (Strings{"log"}));
}

// A commit's own text must never make rows: whatever bytes its subject and author carry, the
// rows are exactly the commits git lists, each with git's own fields.
TEST_F(ReadFixture, RowsAreGitsCommitsWhateverBytesTheirTextHolds) {
  TempRepo repo;
  const std::string real = repo.commit("a.txt", "1\n", "real");
  // Reusing the real commit's tree lets commit-tree build commits with arbitrary text without
  // touching the work tree.
  const std::string tree = testing::trim(repo.git({"rev-parse", "HEAD^{tree}"}));
  // Mimics the remaining fields of a record in a \x1f-separated format, so a parser splitting on
  // that byte would yield extra rows.
  const std::string fake_tail = "\x1f\x1fMallory\x1fm@evil\x1f" "0\x1f" "0\x1f" "FAKE";
  struct Hostile {
    std::string name, email, message;
  } hostile[] = {
      {"Eve", "eve@example.com", "innocent\x1e\n" + std::string(40, '1') + fake_tail},
      {"Eve", "eve@example.com", "replaces\x1e\n" + real + fake_tail},
      {"Ann\x1e" "B\x1f" "C\nD", "a\x1f" "b@example.com", "name\x1fshift\x1e"},
      {"Bob", "bob@example.com", "lines\none\x1etwo\n\nbody\x1e\x1f"},
      {"Cy", "cy@example.com", "controls \x01\x02\x7f\x1b[31m kept"},
  };
  std::string parent = real;
  for (const auto& h : hostile) {
    // Each commit's parent is the previous one, forming a single chain on top of the real commit.
    parent = testing::trim(repo.git({"-c", "user.name=" + h.name, "-c", "user.email=" + h.email,
                                     "commit-tree", tree, "-p", parent, "-m", h.message}));
  }
  // Points main at the chain's tip so the log reaches all six commits.
  repo.git({"update-ref", "refs/heads/main", parent});

  auto result = read(runner, repo.path(), log_args(kAll, {}), sink());
  ASSERT_TRUE(result) << result.error().message;

  // git's own answer, one field of one commit at a time, so that no separator is involved.
  auto field = [&](const std::string& hash, const std::string& format) {
    // Asks for one placeholder per call, so no separator can confuse the expected values. The
    // single trailing newline that show adds is stripped.
    std::string out = repo.git({"show", "-s", "--format=" + format, hash});
    if (out.ends_with('\n')) out.pop_back();
    return out;
  };
  std::vector<Commit> expected;
  // Uses the same tips and order as log_args(kAll, {}), so the expected list lines up with the
  // parsed one.
  std::istringstream hashes(repo.git({"log", "--format=%H", "--date-order", "--branches",
                                      "--remotes", "--tags", "HEAD", "--"}));
  for (std::string hash; std::getline(hashes, hash);) {
    Commit c;
    c.hash = hash;
    std::istringstream parents(field(hash, "%P"));
    for (std::string p; parents >> p;) c.parents.push_back(p);
    c.author_name = field(hash, "%an");
    c.author_email = field(hash, "%ae");
    c.author_time = std::stoll(field(hash, "%at"));
    c.commit_time = std::stoll(field(hash, "%ct"));
    c.subject = field(hash, "%s");
    expected.push_back(std::move(c));
  }
  // The real commit plus five from the hostile array.
  ASSERT_EQ(expected.size(), 6u);
  EXPECT_EQ(all(), expected);
  EXPECT_NE(expected[1].subject.find('\x1e'), std::string::npos) << "git keeps the byte";
  EXPECT_NE(expected[2].author_name.find('\x1f'), std::string::npos) << "git keeps the byte";
}

// A repository may ask for its log output in another encoding; the history is read in UTF-8
// all the same, with git's own commits and texts.
TEST_F(ReadFixture, TheRepositorysLogOutputEncodingMakesNoFakeRows) {
  TempRepo repo;
  const std::string first = repo.commit("a.txt", "1\n", "first caf\xC3\xA9");
  const std::string second = repo.commit("b.txt", "2\n", "second");
  // The config asks git for UTF-16 output. The test expects the same two commits with a UTF-8
  // subject all the same.
  repo.git({"config", "i18n.logOutputEncoding", "UTF-16LE"});
  auto result = read(runner, repo.path(), log_args(kAll, {}), sink());
  ASSERT_TRUE(result) << result.error().message;
  const auto commits = all();
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_EQ(commits[0].hash, second);
  EXPECT_EQ(commits[0].parents, (Strings{first}));
  EXPECT_EQ(commits[1].hash, first);
  EXPECT_EQ(commits[1].subject, "first caf\xC3\xA9");
  EXPECT_EQ(commits[1].author_name, "Test User");
}

TEST_F(ReadFixture, FirstBatchArrivesWhileGitIsStillPrinting) {
  TempDir cwd;
  // git prints one record, then waits (up to 10 s) for the consumer to have seen it.
  FakeGit fake("printf '" + kHashA + "\\000\\000a\\000e\\0001\\0002\\000one\\000'\n" +
               "i=0; while [ ! -f seen ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\n"
               "[ -f seen ] || echo 'never seen' >&2\n"
               "printf '" + kHashB + "\\000\\000a\\000e\\0001\\0002\\000two\\000'");
  // A runner whose PATH finds the fake git script. The script prints records of hash, empty
  // parents, "a", "e", "1", "2" and a subject.
  const auto streaming = runner.with_login_path(fake.path_value());
  // The first batch creates the file the script polls for. An empty stderr then proves that batch
  // arrived before git finished printing.
  auto result = stream(streaming, cwd.path(), {"log"}, [&](std::vector<Commit>&& batch) {
    if (batches.empty()) testing::write_file(cwd / "seen", "");
    batches.push_back(std::move(batch));
  });
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->code, 0);
  EXPECT_EQ(result->err, "") << "the first batch was not delivered while git waited";
  // sent_any reports that at least one batch reached the callback.
  EXPECT_TRUE(result->sent_any);
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(subjects(), (Strings{"one", "two"}));
}

TEST_F(ReadFixture, EmptyRepositoryReadsAsNoHistory) {
  TempRepo repo;
  auto result = read(runner, repo.path(), log_args(kAll, {}), sink());
  ASSERT_TRUE(result) << result.error().message;
  // No commit exists, so the sink is never called.
  EXPECT_TRUE(batches.empty());
  // Whether git fails the retry without HEAD (and the refs check decides) depends on its version.
  const Strings commands = logged_commands();
  ASSERT_GE(commands.size(), 3u);
  // The first log fails with no HEAD; rev-parse checks HEAD, then log is retried. Only these first
  // three commands are fixed.
  EXPECT_EQ(Strings(commands.begin(), commands.begin() + 3), (Strings{"log", "rev-parse", "log"}));
}

TEST_F(ReadFixture, UnbornBranchShowsTheOtherBranches) {
  TempRepo repo;
  repo.commit("a.txt", "1\n", "on main");
  // An orphan branch leaves HEAD unborn while main still has a commit.
  repo.git({"checkout", "-q", "--orphan", "fresh"});
  auto result = read(runner, repo.path(), log_args(kAll, {}), sink());
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(subjects(), (Strings{"on main"}));
  // The retry drops HEAD from the tips, so main's commit is still listed.
  EXPECT_EQ(logged_commands(), (Strings{"log", "rev-parse", "log"}));
}

TEST_F(ReadFixture, LogFailureWithAValidHeadIsTheFirstRunsFailure) {
  TempRepo repo;
  repo.commit("a.txt", "1\n");
  const repo::ViewOptions view{Strings{"missing"}, true, true, true};
  auto result = read(runner, repo.path(), log_args(view, {}), sink());
  // HEAD resolves, so no retry follows and the first log's failure is returned, naming the missing
  // ref.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, ErrorCode::git_failed);
  EXPECT_NE(result.error().message.find("refs/heads/missing"), std::string::npos)
      << result.error().message;
  EXPECT_EQ(logged_commands(), (Strings{"log", "rev-parse"}));
}

// The filtered args hold no HEAD, so retrying without it would change nothing. After rev-parse the
// reader checks refs with for-each-ref instead.
TEST_F(ReadFixture, FilterInAnUnbornRepositoryGoesStraightToTheRefsCheck) {
  const repo::ViewOptions view{Strings{"missing"}, true, true, true};
  {
    TempRepo empty;
    auto result = read(runner, empty.path(), log_args(view, {}), sink());
    // With no refs at all, the failure reads as an empty history.
    ASSERT_TRUE(result) << "no refs at all: an empty history";
    EXPECT_EQ(logged_commands(), (Strings{"log", "rev-parse", "for-each-ref"}));
  }
  {
    TempRepo repo;
    repo.commit("a.txt", "1\n");
    repo.git({"checkout", "-q", "--orphan", "fresh"});
    auto result = read(runner, repo.path(), log_args(view, {}), sink());
    // Refs exist, so the missing filter ref is a real error.
    ASSERT_FALSE(result) << "refs exist, so the log's failure stands";
    EXPECT_EQ(result.error().code, ErrorCode::git_failed);
  }
}

TEST_F(ReadFixture, FailureAfterCommitsWereSentIsReported) {
  TempDir cwd;
  FakeGit fake("printf '" + kHashA + "\\000\\000a\\000e\\0001\\0002\\000one\\000'\n" +
               "echo 'fatal: broke' >&2; exit 128");
  // The script prints one record, then fails with code 128.
  auto result = read(runner.with_login_path(fake.path_value()), cwd.path(), {"log", "--"}, sink());
  ASSERT_FALSE(result);
  // The error message is git's stderr without its trailing newline.
  EXPECT_EQ(result.error().message, "fatal: broke");
  // Commits already handed to the sink are not taken back when git later fails.
  EXPECT_EQ(subjects(), (Strings{"one"})) << "what was delivered stays delivered";
  EXPECT_EQ(logged_commands(), (Strings{"log"}));
}

TEST_F(ReadFixture, CancellingKillsGitAndLogsNothing) {
  TempDir cwd;
  // Writes its pid, then sleeps far longer than the test should take, so the test finishes in time
  // only if the process is killed.
  FakeGit fake("echo $$ > git.pid; sleep 60");
  std::stop_source cancel;
  Result<void> result;
  std::jthread worker([&] {
    result = read(runner.with_login_path(fake.path_value()), cwd.path(), {"log", "--"}, sink(),
                  cancel.get_token());
  });
  // Waits up to 500×10 ms for the pid file, so the stop is requested while git is surely running.
  for (int i = 0; i < 500 && !std::filesystem::exists(cwd / "git.pid"); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  cancel.request_stop();
  worker.join();
  ASSERT_FALSE(result);
  // A cancelled command leaves no entry in the command log.
  EXPECT_TRUE(command_log->query({}).empty());
}

}  // namespace
}  // namespace vyn::git::log
