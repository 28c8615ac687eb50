// One risk of an operation that the user must confirm, and the follow-ups the page may offer
// after an operation. Plain values; the writers are pure functions.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "core/dto/danger_kind.h"
#include "core/dto/reader.h"

namespace vyn::dto {

struct Danger {
  DangerKind kind = DangerKind::force_push;
  std::string message;
  std::optional<std::string> detail;  // lines listing what would be lost
  std::optional<std::string> token;   // fingerprint of the state the warning was made from

  bool operator==(const Danger&) const = default;
};

// {detail, kind, message, token}, null where absent.
json to_value(const Danger& danger);

// A follow-up the page may offer, told apart on the wire by "kind".
struct OpHint {
  struct Push {
    std::string branch;
    std::string remote;
    bool operator==(const Push&) const = default;
  };
  struct Fetch {
    bool operator==(const Fetch&) const = default;
  };
  struct Pull {
    std::string branch;
    bool operator==(const Pull&) const = default;
  };
  struct ForcePush {
    std::string branch;
    std::string remote;
    std::optional<std::string> to;  // the branch's name on the remote; none: the same name
    bool operator==(const ForcePush&) const = default;
  };
  struct ChoosePullMode {
    std::string branch;
    bool operator==(const ChoosePullMode&) const = default;
  };
  struct Skip {
    std::string commit;
    bool operator==(const Skip&) const = default;
  };
  struct MakeActive {
    std::string worktree;
    bool operator==(const MakeActive&) const = default;
  };

  // Declaration order is the wire order of the kinds.
  std::variant<Push, Fetch, Pull, ForcePush, ChoosePullMode, Skip, MakeActive> variant;

  bool operator==(const OpHint&) const = default;
};

// "push", "fetch", "pull", "force_push", "choose_pull_mode", "skip" or "make_active".
std::string_view kind_name(const OpHint& hint);

// {kind, ...the variant's keys}; "force_push" always has `to`.
json to_value(const OpHint& hint);

}  // namespace vyn::dto
