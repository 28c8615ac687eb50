/*
 * Writes an operation's outcome as one JSON object, turning the status into its wire name and
 * passing each danger, hint and the snapshot to its own writer.
 */
#include "core/dto/op_outcome.h"

#include <array>

namespace vyn::dto {
namespace {

// Positions follow OpStatus's declaration order, since name_of indexes by the enumerator's value;
// for example, 3 is "needs_confirmation".
constexpr std::array<std::string_view, 4> kStatusNames = {
    "done", "stopped", "failed", "needs_confirmation"};

}  // namespace

std::string_view name_of(OpStatus status) {
  return kStatusNames[static_cast<std::size_t>(status)];
}

json to_value(OpStatus status) { return std::string(name_of(status)); }

json to_value(const OpOutcome& outcome) {
  json out = json::object();
  out["opId"] = outcome.op_id;
  out["status"] = to_value(outcome.status);
  out["title"] = outcome.title;
  out["message"] = outcome.message;
  // An absent detail is written as null, so the key is present in every outcome.
  out["detail"] = outcome.detail ? json(*outcome.detail) : json(nullptr);
  out["logFrom"] = outcome.log_from;
  out["logTo"] = outcome.log_to;
  json dangers = json::array();
  for (const auto& d : outcome.dangers) dangers.push_back(to_value(d));
  out["dangers"] = std::move(dangers);
  json hints = json::array();
  for (const auto& h : outcome.hints) hints.push_back(to_value(h));
  out["hints"] = std::move(hints);
  out["snapshot"] = outcome.snapshot.serialize();
  return out;
}

}  // namespace vyn::dto
