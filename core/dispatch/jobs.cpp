/*
 * Turns a failed job's exception into detail text, telling a std::future_error, meaning the job
 * was dropped before it ran, apart from other exceptions and non-standard throws.
 */
#include "core/dispatch/jobs.h"

namespace vyn::dispatch {

std::string job_failure_text(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::future_error& e) {
    return std::string("the job was dropped before it ran: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("the job failed: ") + e.what();
  } catch (...) {
    return "the job failed with an unknown exception";
  }
}

}  // namespace vyn::dispatch
