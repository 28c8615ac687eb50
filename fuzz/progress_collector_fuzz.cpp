// The progress-line collector of network operations and the bounded output tails of streamed
// runs. The first byte cuts the rest into chunks as git's standard error could arrive; chunks
// come 0-255 ms apart (the next byte of a small clock). Every line shown must be text that
// git printed, whole or as a tail, trimmed and without line ends, at most ten a second.
#include <algorithm>
#include <chrono>
#include <memory>

#include "core/event_sink.h"
#include "core/git/stream.h"
#include "core/ops/progress_collector.h"
#include "fuzz/fuzz_support.h"

using namespace vyn;

namespace {

struct Sink : EventSink {
  std::vector<nlohmann::json> payloads;
  void emit(std::string_view name, nlohmann::json payload) override {
    FUZZ_CHECK(name == "op-progress");
    payloads.push_back(std::move(payload));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view out = fuzz::as_text(data + 2, size - 2);
  const auto pieces = fuzz::chunks(out, data[0]);

  auto sink = std::make_shared<Sink>();
  ops::Progress progress(sink, 7, 3);
  auto now = ops::Progress::Clock::time_point{} + std::chrono::hours(1);
  std::vector<ops::Progress::Clock::time_point> emitted_at;
  std::uint32_t clock = data[1];
  for (std::string_view chunk : pieces) {
    clock = clock * 1103515245u + 12345u;
    now += std::chrono::milliseconds((clock >> 16) % 256);
    const std::size_t before = sink->payloads.size();
    progress.seen(chunk, now);
    FUZZ_CHECK(sink->payloads.size() - before <= 1);
    if (sink->payloads.size() > before) emitted_at.push_back(now);
  }
  for (std::size_t i = 1; i < emitted_at.size(); ++i) {
    FUZZ_CHECK(emitted_at[i] - emitted_at[i - 1] >= ops::Progress::kThrottle);
  }
  const std::string whole = utf8::lossy(out);
  for (const auto& payload : sink->payloads) {
    FUZZ_CHECK(payload.at("repoId") == 3 && payload.at("opId") == 7);
    const std::string& line = payload.at("line").get_ref<const std::string&>();
    FUZZ_CHECK(!line.empty() && fuzz::is_text(line));
    FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos);
    FUZZ_CHECK(line.front() != ' ' && line.back() != ' ');
    FUZZ_CHECK(whole.find(line) != std::string::npos);
    fuzz::wire_text(payload);
  }

  // A tail holds the newest output; the input repeated makes it long enough to be cut. Only
  // one input in eight is repeated, so that the line collector above still runs fast.
  const std::size_t repeats =
      data[1] % 8 != 0 || out.empty() ? 1 : 1 + (data[1] / 8) * (300000 / 32 / out.size() + 1);
  git::Tail tail;
  std::string all;
  for (std::size_t r = 0; r < repeats; ++r) {
    for (std::string_view chunk : pieces) {
      tail.append(chunk);
      all.append(chunk);
    }
  }
  FUZZ_CHECK(tail.bytes().size() <= std::max(all.size(), git::Tail::kTrimAbove));
  const bool truncated = all.size() > git::Tail::kKeep;
  const std::string kept = std::move(tail).into_bytes();
  if (!truncated) {
    FUZZ_CHECK(kept == all);
  } else {
    FUZZ_CHECK(kept.starts_with(git::Tail::kMarker));
    const std::string_view newest = std::string_view(kept).substr(git::Tail::kMarker.size());
    FUZZ_CHECK(std::string_view(all).ends_with(newest));
    FUZZ_CHECK(newest.size() <= git::Tail::kKeep);
    FUZZ_CHECK(newest.size() + git::Tail::kLineSearch + 1 >= git::Tail::kKeep);
  }
  return 0;
}
