/*
 * Turns git's NUL-separated listing of ignored paths into two sets: whole folders (entries ending
 * in "/") and single entries. covers answers whether a relative path falls under either set.
 * read_ignored runs the listing under its own stop source, which the caller's stop and a timer can
 * both trigger.
 */
#include "core/watcher/ignored.h"

#include <atomic>
#include <stop_token>

#include "core/rt/sleep.h"
#include "core/rt/task.h"
#include "core/utf8.h"

namespace vyn::watcher {

Ignored Ignored::parse(std::string_view output) {
  Ignored out;
  while (!output.empty()) {
    const auto nul = output.find('\0');
    const auto piece = output.substr(0, nul);
    // A last piece with no trailing NUL takes the rest; empty pieces from doubled or trailing NULs
    // are skipped.
    output.remove_prefix(nul == std::string_view::npos ? output.size() : nul + 1);
    if (piece.empty()) continue;
    std::string text = utf8::lossy(piece);
    if (text.ends_with('/')) {
      text.pop_back();
      out.folders.insert(std::move(text));
    } else {
      out.files.insert(std::move(text));
    }
  }
  return out;
}

bool Ignored::covers(std::string_view rel) const {
  if (files.contains(rel) || folders.contains(rel)) return true;
  if (folders.empty()) return false;
  // Checks each prefix that ends before a slash, so "a/b/c" looks up "a" and then "a/b".
  for (auto slash = rel.find('/'); slash != std::string_view::npos; slash = rel.find('/', slash + 1)) {
    if (folders.contains(rel.substr(0, slash))) return true;
  }
  return false;
}

Result<Ignored> read_ignored(const git::GitRunner& runner, const std::string& worktree,
                             std::chrono::milliseconds limit, std::stop_token st) {
  std::stop_source cancel;
  std::stop_callback forward(st, [&cancel] { cancel.request_stop(); });
  std::atomic<bool> late{false};
  auto timer = rt::Task::spawn([&cancel, &late, limit](std::stop_token own) {
    if (rt::sleep_for(limit, own)) {
      late.store(true);
      cancel.request_stop();
    }
  });
  auto run = runner.run_checked(
      worktree, {"ls-files", "-z", "--others", "--ignored", "--exclude-standard", "--directory"},
      false, cancel.get_token());
  // The timer captures cancel and late from this stack, so it must be joined before returning.
  timer.abort();
  timer.join();
  // If the caller stopped as well, the caller's stop wins and the run's own result is returned.
  if (late.load() && !st.stop_requested()) {
    return fail(ErrorCode::git_failed, "Reading what git ignores took too long.");
  }
  if (!run) return fail(run.error());
  return Ignored::parse(run->out);
}

}  // namespace vyn::watcher
