/*
 * Turns Danger records and operation hints into JSON objects for replies. Each object carries a
 * kind string. Optional text that is absent becomes JSON null rather than a missing key, and each
 * hint alternative adds only its own fields after its kind.
 */
#include "core/dto/danger.h"

#include <array>

namespace vyn::dto {
namespace {

json optional_text(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

// kind_name indexes this array by the variant's index, so the entry order must follow the order of
// OpHint's alternatives.
constexpr std::array<std::string_view, 7> kHintKinds = {
    "push", "fetch", "pull", "force_push", "choose_pull_mode", "skip", "make_active",
};

}  // namespace

json to_value(const Danger& danger) {
  json out = json::object();
  out["kind"] = to_value(danger.kind);
  out["message"] = danger.message;
  out["detail"] = optional_text(danger.detail);
  out["token"] = optional_text(danger.token);
  return out;
}

std::string_view kind_name(const OpHint& hint) { return kHintKinds[hint.variant.index()]; }

json to_value(const OpHint& hint) {
  json out = json::object();
  out["kind"] = std::string(kind_name(hint));
  // An alternative that matches none of the branches below writes only its kind.
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // Push and ForcePush both write branch and remote; ForcePush also writes to.
        if constexpr (std::is_same_v<T, OpHint::Push>) {
          out["branch"] = v.branch;
          out["remote"] = v.remote;
        } else if constexpr (std::is_same_v<T, OpHint::Pull> ||
                             std::is_same_v<T, OpHint::ChoosePullMode>) {
          out["branch"] = v.branch;
        } else if constexpr (std::is_same_v<T, OpHint::ForcePush>) {
          out["branch"] = v.branch;
          out["remote"] = v.remote;
          // to is written as null when absent, so the key is present on every force_push hint.
          out["to"] = optional_text(v.to);
        } else if constexpr (std::is_same_v<T, OpHint::Skip>) {
          out["commit"] = v.commit;
        } else if constexpr (std::is_same_v<T, OpHint::MakeActive>) {
          out["worktree"] = v.worktree;
        }
      },
      hint.variant);
  return out;
}

}  // namespace vyn::dto
