// The arguments of the run_op command: the request, the confirmed dangers and the page's
// client order number, and that number read on its own ahead of the rest. Plain values;
// readers are pure functions of the value they take.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/dto/danger_kind.h"
#include "core/dto/op_request.h"
#include "core/dto/reader.h"

namespace vyn::dto {

// The user's confirmation of one danger; it counts for a danger of the same kind and token.
struct Confirmed {
  DangerKind kind = DangerKind::force_push;
  std::optional<std::string> token;

  bool operator==(const Confirmed&) const = default;
};

// {kind, token} or [kind, token]; a missing token is none.
Read<Confirmed> read_confirmed(json& value);
json to_value(const Confirmed& confirmed);

// The client order number of a run_op request. Read leniently (every other key is skipped)
// so that it is known even when the rest of the arguments cannot be read.
struct RunOpNumber {
  std::uint32_t repo_id = 0;
  std::string client_id;
  std::uint64_t client_seq = 0;

  // Any JSON value: an object, [repoId, clientId, clientSeq], or a fault.
  static Read<RunOpNumber> from_value(json value);
};

json to_value(const RunOpNumber& number);

struct RunOpArgs {
  std::uint32_t repo_id = 0;
  OpRequest request;
  std::vector<Confirmed> confirmed;
  std::string client_id;
  std::uint64_t client_seq = 0;

  static Read<RunOpArgs> from_value(json value);
};

json to_value(const RunOpArgs& args);

}  // namespace vyn::dto
