#include "core/git/login_path.h"

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/git/child.h"

extern char** environ;

namespace vyn::git {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kLoginShellLimit = std::chrono::seconds(3);
// Output may trail the shell's exit (a process it started still holding the pipe); it gets at
// least this long after the exit.
constexpr auto kOutputGrace = std::chrono::milliseconds(500);

// Keeps the part of a stream of chunks that shell_output returns, in bounded memory.
class OutputWindow {
 public:
  explicit OutputWindow(std::string_view marker) : marker_(marker), found_(marker.empty()) {}

  void add(std::string_view chunk) {
    if (!found_) {
      // Only a marker split across chunks needs bytes from before this chunk.
      kept_.append(chunk);
      const std::size_t at = kept_.find(marker_);
      if (at == std::string::npos) {
        const std::size_t tail = std::min(kept_.size(), marker_.size() - 1);
        kept_.erase(0, kept_.size() - tail);
        return;
      }
      kept_.erase(0, at);
      found_ = true;
      if (kept_.size() > limit()) kept_.resize(limit());
      return;
    }
    const std::size_t room = limit() - std::min(limit(), kept_.size());
    kept_.append(chunk.substr(0, std::min(room, chunk.size())));
  }

  // What was kept; nothing before the marker when one was asked for and never seen.
  std::string take() {
    if (!found_) kept_.clear();
    return std::move(kept_);
  }

 private:
  std::size_t limit() const { return marker_.size() + kShellOutputWindow; }

  std::string_view marker_;
  bool found_;
  std::string kept_;
};

}  // namespace

bool LoginPathLookup::claim_fill() {
  std::lock_guard lock(mutex_);
  if (state_ != State::empty) return false;
  state_ = State::filling;
  return true;
}

void LoginPathLookup::store(std::optional<std::string> value) {
  {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
    state_ = State::filled;
  }
  filled_.notify_all();
}

void LoginPathLookup::prefetch(std::shared_ptr<ChildSet> set) {
  if (!claim_fill()) return;
  std::thread([self = shared_from_this(), set = std::move(set)] {
    self->store(resolve_login_path(set));
  }).detach();
}

std::optional<std::string> LoginPathLookup::value(const std::shared_ptr<ChildSet>& set) {
  if (claim_fill()) store(resolve_login_path(set));
  std::unique_lock lock(mutex_);
  filled_.wait(lock, [&] { return state_ == State::filled; });
  return value_;
}

LoginPathLookup& process_login_path() {
  // Never destroyed: the detached prefetch thread may still be storing into it while the
  // process runs its exit handlers.
  static auto* const lookup =
      new std::shared_ptr<LoginPathLookup>(std::make_shared<LoginPathLookup>());
  return **lookup;
}

void prefetch_login_path(std::shared_ptr<ChildSet> set) {
  process_login_path().prefetch(std::move(set));
}

std::optional<std::string> login_path(const std::shared_ptr<ChildSet>& set) {
  return process_login_path().value(set);
}

std::optional<std::string> resolve_login_path(const std::shared_ptr<ChildSet>& set) {
  const char* shell = std::getenv("SHELL");
  if (shell == nullptr) return std::nullopt;
  const std::string command =
      "printf '\\n" + std::string(kPathMarker) + "%s" + std::string(kPathMarker) + "' \"$PATH\"";
  auto output = shell_output(set, shell, {"-ilc", command}, kLoginShellLimit, kPathMarker);
  if (!output) return std::nullopt;
  auto between = between_markers(*output, kPathMarker);
  if (!between || between->empty()) return std::nullopt;
  return std::string(*between);
}

std::optional<std::string> shell_output(const std::shared_ptr<ChildSet>& set,
                                        const std::string& program,
                                        const std::vector<std::string>& args,
                                        std::chrono::nanoseconds limit,
                                        std::string_view marker) {
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(limit);
  ChildSpec spec;
  spec.program = program;
  spec.args = args;
  for (char** e = environ; e && *e; ++e) spec.env.emplace_back(*e);
  spec.capture_stderr = false;
  if (find_nul(spec)) return std::nullopt;
  auto started = Child::start(spec, set);
  if (!started) return std::nullopt;
  Child child = std::move(*started);

  OutputWindow out(marker);
  auto collect = [&](Child::Stream, std::string_view chunk) { out.add(chunk); };
  // First the exit, within the limit. Only a shell that outlives it is killed (with its group).
  while (!child.exited()) {
    const Child::Pump r = child.pump(collect, {}, deadline);
    if (r == Child::Pump::finished) break;
    if (r == Child::Pump::failed || (!child.exited() && Clock::now() >= deadline)) {
      child.kill_and_reap(std::chrono::hours(1));
      return std::nullopt;
    }
  }
  if (child.exit_code() != 0) {
    child.close_and_reap();
    return std::nullopt;
  }
  // Then the rest of the output: something the shell left behind may hold the pipe a little
  // longer. It gets until the later of the limit and half a second after the exit, and is not
  // signalled: the shell it belonged to ended in time.
  const auto output_deadline = std::max(deadline, child.exited_at() + kOutputGrace);
  while (!child.finished()) {
    if (child.pump(collect, {}, output_deadline) != Child::Pump::finished) {
      child.close_and_reap();
      return std::nullopt;
    }
  }
  return out.take();
}

std::optional<std::string_view> between_markers(std::string_view bytes, std::string_view marker) {
  assert(!marker.empty());
  const std::size_t first = bytes.find(marker);
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t from = first + marker.size();
  const std::size_t second = bytes.find(marker, from);
  if (second == std::string_view::npos) return std::nullopt;
  return bytes.substr(from, second - from);
}

}  // namespace vyn::git
