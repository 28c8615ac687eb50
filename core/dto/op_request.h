// The request for one operation, as the run_op command carries it: one of 30 kinds, each a
// record of its own keys. Plain value; `deserialize` is a pure function of the value it takes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/dto/head_info.h"
#include "core/dto/op_parts.h"
#include "core/dto/reader.h"
#include "core/git/head_info.h"

namespace vyn::dto {

// The body of each kind. Members follow the JSON keys in declaration order, which is also the
// order of the array form. `expect_head` and `expect_worktree` are what the page last saw: the
// snapshot's head and active worktree.
namespace op_body {

struct CheckoutBranch {
  std::string branch;
  bool fast_forward = false;
  std::string expect_worktree;
};
struct CheckoutRemote {
  std::string remote_branch;
  std::string local_name;
  std::string expect_worktree;
};
struct CheckoutCommit {
  std::string hash;
  std::string expect_worktree;
};
struct CreateBranch {
  std::string name;
  std::string at;
  bool checkout = false;
  std::string expect_worktree;
};
struct RenameBranch {
  std::string branch;
  std::string new_name;
  std::string expect_worktree;
};
struct DeleteBranch {
  std::string branch;
  std::string expect_worktree;
};
struct Merge {
  MergeTarget target;
  bool no_ff = false;
  bool squash = false;
  bool no_commit = false;
  git::HeadInfo expect_head;
  std::string expect_worktree;
};
struct Rebase {
  std::string onto;
  git::HeadInfo expect_head;
  std::string expect_worktree;
};
struct CherryPick {
  std::string hash;
  std::optional<std::uint32_t> mainline;
  bool no_commit = false;
  git::HeadInfo expect_head;
  std::string expect_worktree;
};
struct Revert {
  std::string hash;
  std::optional<std::uint32_t> mainline;
  git::HeadInfo expect_head;
  std::string expect_worktree;
};
struct Reset {
  std::string hash;
  ResetMode mode = ResetMode::soft;
  git::HeadInfo expect_head;
  std::string expect_worktree;
};
struct CreateTag {
  std::string name;
  std::string hash;
  std::optional<std::string> message;  // none: a lightweight tag
  std::string expect_worktree;
};
struct DeleteTag {
  std::string name;
  std::optional<std::string> remote;  // given: delete it on that remote too
};
struct PushTag {
  std::string name;
  std::string remote;
};
struct Push {
  std::string branch;
  std::string remote;
  std::optional<std::string> to;  // the branch's name on the remote; none: the same name
  bool force = false;
};
struct Pull {
  std::string branch;
  PullMode mode = PullMode::default_;
  git::HeadInfo expect_head;
  std::string expect_worktree;
};
struct FetchIntoLocal {
  std::string remote_branch;
  std::string local_name;
};
struct DeleteRemoteBranch {
  std::string remote;
  std::string branch;  // the branch's name on that remote
};
struct StashSave {
  std::optional<std::string> message;
  bool include_untracked = false;
  std::string expect_worktree;
};
struct StashApply {
  std::string stash;  // the stash's commit hash
  std::string expect_worktree;
};
struct StashPop {
  std::string stash;
  std::string expect_worktree;
};
struct StashDrop {
  std::string stash;
  std::string expect_worktree;
};
struct StashBranch {
  std::string stash;
  std::string name;
  std::string expect_worktree;
};
struct Continue {
  bool even_with_markers = false;
  git::HeadInfo expect_head;
  std::string expect_worktree;
};
struct Abort {
  git::HeadInfo expect_head;
  std::string expect_worktree;
};
struct Skip {
  git::HeadInfo expect_head;
  std::string commit;  // the commit the interrupted operation stopped at
  std::string expect_worktree;
};
struct WorktreeAdd {
  std::string path;
  WorktreeBranch branch;
};
struct WorktreeRemove {
  std::string path;
  bool delete_branch = false;
};
struct WorktreePrune {};
struct Commit {
  std::vector<std::string> paths;
  std::string message;
  bool push = false;
  git::HeadInfo expect_head;
  std::string expect_worktree;
};

}  // namespace op_body

// One of the 30 kinds; `OpRequest::Pull` and the like name the bodies.
struct OpRequest {
  using CheckoutBranch = op_body::CheckoutBranch;
  using CheckoutRemote = op_body::CheckoutRemote;
  using CheckoutCommit = op_body::CheckoutCommit;
  using CreateBranch = op_body::CreateBranch;
  using RenameBranch = op_body::RenameBranch;
  using DeleteBranch = op_body::DeleteBranch;
  using Merge = op_body::Merge;
  using Rebase = op_body::Rebase;
  using CherryPick = op_body::CherryPick;
  using Revert = op_body::Revert;
  using Reset = op_body::Reset;
  using CreateTag = op_body::CreateTag;
  using DeleteTag = op_body::DeleteTag;
  using PushTag = op_body::PushTag;
  using Push = op_body::Push;
  using Pull = op_body::Pull;
  using FetchIntoLocal = op_body::FetchIntoLocal;
  using DeleteRemoteBranch = op_body::DeleteRemoteBranch;
  using StashSave = op_body::StashSave;
  using StashApply = op_body::StashApply;
  using StashPop = op_body::StashPop;
  using StashDrop = op_body::StashDrop;
  using StashBranch = op_body::StashBranch;
  using Continue = op_body::Continue;
  using Abort = op_body::Abort;
  using Skip = op_body::Skip;
  using WorktreeAdd = op_body::WorktreeAdd;
  using WorktreeRemove = op_body::WorktreeRemove;
  using WorktreePrune = op_body::WorktreePrune;
  using Commit = op_body::Commit;

  // In kind order: the index of an alternative is its kind number.
  using Body = std::variant<CheckoutBranch, CheckoutRemote, CheckoutCommit, CreateBranch,
                            RenameBranch, DeleteBranch, Merge, Rebase, CherryPick, Revert, Reset,
                            CreateTag, DeleteTag, PushTag, Push, Pull, FetchIntoLocal,
                            DeleteRemoteBranch, StashSave, StashApply, StashPop, StashDrop,
                            StashBranch, Continue, Abort, Skip, WorktreeAdd, WorktreeRemove,
                            WorktreePrune, Commit>;

  Body body;

  // The kind's "op" name, e.g. "checkout_branch".
  std::string_view op() const;

  // {"op": name, ...the kind's keys} or [name, ...the kind's values in declaration order].
  // Takes the value over.
  static Read<OpRequest> deserialize(json& value);
};

// The object form, every key written (null where absent).
json to_value(const OpRequest& request);

}  // namespace vyn::dto
