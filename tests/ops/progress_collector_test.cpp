/*
 * Tests Progress, which takes chunks of git's progress output with a time point for each. It
 * splits them at carriage returns and newlines and sends only the last complete line of a chunk as
 * an "op-progress" event, carrying opId and repoId, through an EventSink. Unfinished text and
 * bytes of a split UTF-8 character are held for the next chunk, within a size bound. Lines are
 * trimmed of Unicode white space and dropped if blank. Emits are throttled by the given time
 * points.
 */
#include "core/ops/progress_collector.h"

#include <mutex>
#include <vector>

#include <gtest/gtest.h>

namespace vyn::ops {
namespace {

using namespace std::chrono_literals;
using Clock = Progress::Clock;

// emit appends under the mutex. lines() takes the "line" field of every recorded payload, and each
// event here is an op-progress one.
struct RecordingSink : EventSink {
  std::mutex mutex;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  void emit(std::string_view name, nlohmann::json payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(name), std::move(payload));
  }
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (const auto& [name, payload] : events) out.push_back(payload["line"]);
    return out;
  }
};

struct ProgressFixture : ::testing::Test {
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  // 12 and 3 are the opId and repoId that appear in every payload.
  Progress progress{sink, 12, 3};
  Clock::time_point t0 = Clock::now();
};

TEST_F(ProgressFixture, EmitsTheLastUpdateOfAChunkWithItsIds) {
  progress.seen("Counting: 1%\rCounting: 50%\rCounting: 99%\r", t0);
  ASSERT_EQ(sink->events.size(), 1u);
  EXPECT_EQ(sink->events[0].first, "op-progress");
  EXPECT_EQ(sink->events[0].second.dump(),
            R"({"line":"Counting: 99%","opId":12,"repoId":3})");
}

TEST_F(ProgressFixture, KeepsAnUnfinishedLineForTheNextChunk) {
  // "Receiv" is held and joined with "ing 20%". The second chunk comes 200 ms later, so the
  // throttle lets it through.
  progress.seen("Receiving 10%\rReceiv", t0);
  progress.seen("ing 20%\n", t0 + 200ms);
  EXPECT_EQ(sink->lines(), (std::vector<std::string>{"Receiving 10%", "Receiving 20%"}));
}

// The blank text emits nothing and starts no throttle window, so "next" is emitted only 1 ms
// later.
TEST_F(ProgressFixture, BlankTextEmitsNothingAndIsDropped) {
  progress.seen("   \r\n", t0);
  progress.seen("next\n", t0 + 1ms);
  EXPECT_EQ(sink->lines(), (std::vector<std::string>{"next"}))
      << "the blank text was dropped and set no throttle";
}

TEST_F(ProgressFixture, ACharacterSplitBetweenChunksIsKeptWhole) {
  // git's output is read in pieces; one may end inside a character (here the two bytes of
  // "\u00e4", then an ideographic space cut after its first byte and after its second).
  progress.seen("Z\xC3", t0);
  // The chunk ends in the first byte of a three-byte character, and the next two chunks complete
  // it before "\r" ends the line. The completed space is then trimmed from the line's end.
  progress.seen("\xA4hle Objekte: 50%\xE3", t0 + 1ms);
  progress.seen("\x80", t0 + 2ms);
  progress.seen("\x80\r", t0 + 3ms);
  EXPECT_EQ(sink->lines(), (std::vector<std::string>{"Z\xC3\xA4hle Objekte: 50%"}));
}

TEST_F(ProgressFixture, WhiteSpaceBeyondAsciiIsTrimmedToo) {
  // A line of no-break and ideographic spaces is blank; a remote's line loses them at its ends.
  progress.seen("remote: \xC2\xA0 Resolving\xE3\x80\x80\n\xC2\xA0\xE2\x80\x89\r", t0);
  EXPECT_EQ(sink->lines(), (std::vector<std::string>{"remote: \xC2\xA0 Resolving"}));
}

// A remainder longer than 4096 bytes is dropped whole, so "tail" stands alone. Exactly 4096 bytes
// are kept and become the fourth line: a, tail, b, then the 4096 y's.
TEST_F(ProgressFixture, ALongRemainderIsDiscardedWhole) {
  progress.seen("a\r" + std::string(4097, 'x'), t0);
  progress.seen("tail\n", t0 + 200ms);
  EXPECT_EQ(sink->lines(), (std::vector<std::string>{"a", "tail"}));

  progress.seen("b\r" + std::string(4096, 'y'), t0 + 400ms);
  progress.seen("\n", t0 + 600ms);
  ASSERT_EQ(sink->lines().size(), 4u) << "4096 bytes stay for the next chunk";
  EXPECT_EQ(sink->lines()[3], std::string(4096, 'y'));
}

TEST_F(ProgressFixture, TextWithoutALineEndIsNotKeptWithoutBound) {
  progress.seen("partial ", t0);
  progress.seen("line\n", t0);
  EXPECT_EQ(sink->lines(), (std::vector<std::string>{"partial line"}));
  // Text past kMaxUnterminated with no line end is dropped, so "fresh" is not prefixed by it.
  progress.seen(std::string(Progress::kMaxUnterminated + 1, 'z'), t0 + 200ms);
  progress.seen("fresh\n", t0 + 400ms);
  EXPECT_EQ(sink->lines(), (std::vector<std::string>{"partial line", "fresh"}));
}

// "two" at 50 ms falls inside the window that opened at 0 and is dropped; "three" at 120 ms is
// emitted. "four" at 100 ms is also dropped, so a clock reading earlier than the last emit does
// not open a new window.
TEST_F(ProgressFixture, ThrottlesToOneLinePerHundredMilliseconds) {
  progress.seen("one\n", t0);
  progress.seen("two\n", t0 + 50ms);
  progress.seen("three\n", t0 + 120ms);
  progress.seen("four\n", t0 + 100ms);  // the clock reads earlier than the last emit
  EXPECT_EQ(sink->lines(), (std::vector<std::string>{"one", "three"}));
}

TEST_F(ProgressFixture, InvalidUtf8BecomesReplacementCharacters) {
  // The lone 0xFF byte is replaced by the three bytes of U+FFFD.
  progress.seen("bad \xff byte\n", t0);
  EXPECT_EQ(sink->lines(), (std::vector<std::string>{"bad \xEF\xBF\xBD byte"}));
}

}  // namespace
}  // namespace vyn::ops
