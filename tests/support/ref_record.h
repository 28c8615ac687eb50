// A ref of a kind and name on a commit, as the refs read would give it.
#pragma once

#include <string>
#include <utility>

#include "core/git/refs.h"

namespace vyn::testing {

inline git::refs::RefRecord ref_record(git::refs::RefKind kind, std::string name,
                                       std::string commit) {
  git::refs::RefRecord r;
  r.kind = kind;
  r.name = std::move(name);
  r.commit = std::move(commit);
  return r;
}

}  // namespace vyn::testing
