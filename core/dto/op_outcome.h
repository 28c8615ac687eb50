// The reply of run_op: how one operation ended, what it wrote to the command log, the dangers
// still to confirm, the follow-ups, and the repository after it. Plain value; the writer is a
// pure function.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dto/danger.h"
#include "core/dto/reader.h"
#include "core/repo/snapshot.h"

namespace vyn::dto {

// Declaration order is the wire order.
enum class OpStatus : std::uint8_t { done, stopped, failed, needs_confirmation };

std::string_view name_of(OpStatus status);
json to_value(OpStatus status);

struct OpOutcome {
  std::uint64_t op_id = 0;
  OpStatus status = OpStatus::done;
  std::string title;
  std::string message;
  std::optional<std::string> detail;
  std::uint64_t log_from = 0;  // first command-log write record of the operation; 0 for none
  std::uint64_t log_to = 0;    // last one; 0 for none
  std::vector<Danger> dangers;
  std::vector<OpHint> hints;
  repo::Snapshot snapshot;
};

// {dangers, detail, hints, logFrom, logTo, message, opId, snapshot, status, title}.
json to_value(const OpOutcome& outcome);

}  // namespace vyn::dto
