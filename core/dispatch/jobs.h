// The two ways a command hands blocking work to the core's blocking pool: a store write under
// the core's write lock (held until the job has ended, so writes apply in the order the lock
// is granted), and a launcher job without it. A job that does not finish normally becomes an
// io error with the runtime's text as detail. Safe from any thread; blocks the caller.
#pragma once

#include <exception>
#include <functional>
#include <future>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>

#include "core/core.h"
#include "core/error.h"
#include "core/rt/blocking_pool.h"

namespace vyn::dispatch {

// What a failed job's detail says.
std::string job_failure_text(std::exception_ptr failure);

template <class R>
R run_pool_job(std::move_only_function<R()> job, const char* failed_message) {
  // The job's own exception becomes the error on the pool's thread: an exception object handed
  // across threads is freed by whichever side lets go last, through a count the thread checker
  // cannot see, and the waiter needs only the text.
  auto guarded = [job = std::move(job), failed_message]() mutable -> R {
    try {
      return job();
    } catch (...) {
      return fail(ErrorCode::io, failed_message, job_failure_text(std::current_exception()));
    }
  };
  std::future<R> result;
  try {
    result = rt::BlockingPool::shared().submit(std::move(guarded));
    return result.get();
  } catch (...) {
    // The job never ran: no thread to start, or dropped unrun.
    return fail(ErrorCode::io, failed_message, job_failure_text(std::current_exception()));
  }
}

// Holds the core's write lock around one blocking-pool job.
template <class F>
auto store_write(Core& core, F job) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  auto guard = core.write_lock().lock_guard(std::stop_token{});
  return run_pool_job<R>(std::move_only_function<R()>(std::move(job)), "Could not save");
}

template <class F>
auto launcher_job(F job) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  return run_pool_job<R>(std::move_only_function<R()>(std::move(job)), "The task failed");
}

}  // namespace vyn::dispatch
