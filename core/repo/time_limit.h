// Runs one piece of background git work under a time limit: the work gets a stop token that a
// watchdog stops when the limit passes, which kills its git. Safe from any thread.
#pragma once

#include <chrono>
#include <stop_token>
#include <type_traits>

#include "core/rt/sleep.h"
#include "core/rt/task.h"

namespace vyn::repo {

template <class T>
struct Limited {
  T value;
  // The limit passed and the work gave up; `value` is then the work's cancelled result.
  bool timed_out = false;
};

// `work` takes a std::stop_token. A result that was complete before the limit passed counts,
// even when the watchdog fires just after.
template <class F>
auto run_limited(std::chrono::milliseconds limit, F&& work)
    -> Limited<std::invoke_result_t<F&, std::stop_token>> {
  std::stop_source cut;
  rt::Task watchdog = rt::Task::spawn([&cut, limit](std::stop_token st) {
    if (rt::sleep_for(limit, st)) cut.request_stop();
  });
  auto value = work(cut.get_token());
  watchdog.abort();
  watchdog.join();
  const bool timed_out = !value.has_value() && cut.stop_requested();
  return {std::move(value), timed_out};
}

}  // namespace vyn::repo
