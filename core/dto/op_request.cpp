/*
 * Reads and writes operation requests. Each kind has a table of its keys, and a Kind trait binds
 * the kind's op name, fault title and table. Two arrays built over the Body variant's alternatives
 * hold the op names and the reader functions. deserialize finds the kind from "op" or the first
 * array element, erases that tag, and hands the remainder to the kind's reader, which reads it as
 * a strict record. to_value writes the body through the same table and adds "op". The variant
 * index is the kind number, so names, readers and alternatives line up by position.
 */
#include "core/dto/op_request.h"

#include <array>
#include <utility>

namespace vyn::dto {
namespace {

using R = OpRequest;
constexpr Presence req = Presence::required;
constexpr Presence opt = Presence::optional;

// Optional readers for the keys marked opt, so those keys may be absent or null, either way giving
// an empty optional.
constexpr auto read_opt_string = read_optional<read_string>;
constexpr auto read_opt_u32 = read_optional<read_u32>;

// Field entries reused by most kinds, written once per key name; a kind picks them up by naming
// its own struct, which must have a member of that name.
template <class K>
constexpr auto expect_worktree = field<&K::expect_worktree, read_string>("expectWorktree", req);
template <class K>
constexpr auto expect_head = field<&K::expect_head, read_head_info>("expectHead", req);

// The stash kinds share their keys.
template <class K>
constexpr Field<K> kStashFields[] = {
    field<&K::stash, read_string>("stash", req),
    expect_worktree<K>,
};

// Entry order must match the struct's member order, since the array form reads values by position;
// for example, ["checkout_branch", "main", true, "wt"] gives branch "main", fastForward true and
// expectWorktree "wt".
constexpr Field<R::CheckoutBranch> kCheckoutBranch[] = {
    field<&R::CheckoutBranch::branch, read_string>("branch", req),
    field<&R::CheckoutBranch::fast_forward, read_bool>("fastForward", req),
    expect_worktree<R::CheckoutBranch>,
};
constexpr Field<R::CheckoutRemote> kCheckoutRemote[] = {
    field<&R::CheckoutRemote::remote_branch, read_string>("remoteBranch", req),
    field<&R::CheckoutRemote::local_name, read_string>("localName", req),
    expect_worktree<R::CheckoutRemote>,
};
constexpr Field<R::CheckoutCommit> kCheckoutCommit[] = {
    field<&R::CheckoutCommit::hash, read_string>("hash", req),
    expect_worktree<R::CheckoutCommit>,
};
constexpr Field<R::CreateBranch> kCreateBranch[] = {
    field<&R::CreateBranch::name, read_string>("name", req),
    field<&R::CreateBranch::at, read_string>("at", req),
    field<&R::CreateBranch::checkout, read_bool>("checkout", req),
    expect_worktree<R::CreateBranch>,
};
constexpr Field<R::RenameBranch> kRenameBranch[] = {
    field<&R::RenameBranch::branch, read_string>("branch", req),
    field<&R::RenameBranch::new_name, read_string>("newName", req),
    expect_worktree<R::RenameBranch>,
};
constexpr Field<R::DeleteBranch> kDeleteBranch[] = {
    field<&R::DeleteBranch::branch, read_string>("branch", req),
    expect_worktree<R::DeleteBranch>,
};
// target is itself a record, so inside either request form it may be written as {kind, name} or
// [kind, name].
constexpr Field<R::Merge> kMerge[] = {
    field<&R::Merge::target, read_merge_target>("target", req),
    field<&R::Merge::no_ff, read_bool>("noFf", req),
    field<&R::Merge::squash, read_bool>("squash", req),
    field<&R::Merge::no_commit, read_bool>("noCommit", req),
    expect_head<R::Merge>,
    expect_worktree<R::Merge>,
};
constexpr Field<R::Rebase> kRebase[] = {
    field<&R::Rebase::onto, read_string>("onto", req),
    expect_head<R::Rebase>,
    expect_worktree<R::Rebase>,
};
constexpr Field<R::CherryPick> kCherryPick[] = {
    field<&R::CherryPick::hash, read_string>("hash", req),
    field<&R::CherryPick::mainline, read_opt_u32>("mainline", opt),
    field<&R::CherryPick::no_commit, read_bool>("noCommit", req),
    expect_head<R::CherryPick>,
    expect_worktree<R::CherryPick>,
};
constexpr Field<R::Revert> kRevert[] = {
    field<&R::Revert::hash, read_string>("hash", req),
    field<&R::Revert::mainline, read_opt_u32>("mainline", opt),
    expect_head<R::Revert>,
    expect_worktree<R::Revert>,
};
constexpr Field<R::Reset> kReset[] = {
    field<&R::Reset::hash, read_string>("hash", req),
    field<&R::Reset::mode, read_reset_mode>("mode", req),
    expect_head<R::Reset>,
    expect_worktree<R::Reset>,
};
constexpr Field<R::CreateTag> kCreateTag[] = {
    field<&R::CreateTag::name, read_string>("name", req),
    field<&R::CreateTag::hash, read_string>("hash", req),
    field<&R::CreateTag::message, read_opt_string>("message", opt),
    expect_worktree<R::CreateTag>,
};
// This kind and the tag-push, push, fetch, remote-branch and worktree add, remove and prune kinds
// carry no expect keys, so they are read without the page's last-seen head or worktree.
constexpr Field<R::DeleteTag> kDeleteTag[] = {
    field<&R::DeleteTag::name, read_string>("name", req),
    field<&R::DeleteTag::remote, read_opt_string>("remote", opt),
};
constexpr Field<R::PushTag> kPushTag[] = {
    field<&R::PushTag::name, read_string>("name", req),
    field<&R::PushTag::remote, read_string>("remote", req),
};
constexpr Field<R::Push> kPush[] = {
    field<&R::Push::branch, read_string>("branch", req),
    field<&R::Push::remote, read_string>("remote", req),
    field<&R::Push::to, read_opt_string>("to", opt),
    field<&R::Push::force, read_bool>("force", req),
};
constexpr Field<R::Pull> kPull[] = {
    field<&R::Pull::branch, read_string>("branch", req),
    field<&R::Pull::mode, read_pull_mode>("mode", req),
    expect_head<R::Pull>,
    expect_worktree<R::Pull>,
};
constexpr Field<R::FetchIntoLocal> kFetchIntoLocal[] = {
    field<&R::FetchIntoLocal::remote_branch, read_string>("remoteBranch", req),
    field<&R::FetchIntoLocal::local_name, read_string>("localName", req),
};
constexpr Field<R::DeleteRemoteBranch> kDeleteRemoteBranch[] = {
    field<&R::DeleteRemoteBranch::remote, read_string>("remote", req),
    field<&R::DeleteRemoteBranch::branch, read_string>("branch", req),
};
// StashSave has its own table because its keys differ; the other stash kinds share kStashFields
// because their keys are identical.
constexpr Field<R::StashSave> kStashSave[] = {
    field<&R::StashSave::message, read_opt_string>("message", opt),
    field<&R::StashSave::include_untracked, read_bool>("includeUntracked", req),
    expect_worktree<R::StashSave>,
};
constexpr Field<R::StashBranch> kStashBranch[] = {
    field<&R::StashBranch::stash, read_string>("stash", req),
    field<&R::StashBranch::name, read_string>("name", req),
    expect_worktree<R::StashBranch>,
};
constexpr Field<R::Continue> kContinue[] = {
    field<&R::Continue::even_with_markers, read_bool>("evenWithMarkers", req),
    expect_head<R::Continue>,
    expect_worktree<R::Continue>,
};
constexpr Field<R::Abort> kAbort[] = {
    expect_head<R::Abort>,
    expect_worktree<R::Abort>,
};
// Here expectHead comes before the kind's own commit key, matching Skip's member order, unlike in
// the other kinds; the array form depends on this order: ["skip", head, commit, worktree].
constexpr Field<R::Skip> kSkip[] = {
    expect_head<R::Skip>,
    field<&R::Skip::commit, read_string>("commit", req),
    expect_worktree<R::Skip>,
};
// branch goes through the untagged reader, which takes only the object form even when the request
// itself is an array.
constexpr Field<R::WorktreeAdd> kWorktreeAdd[] = {
    field<&R::WorktreeAdd::path, read_string>("path", req),
    field<&R::WorktreeAdd::branch, read_worktree_branch>("branch", req),
};
constexpr Field<R::WorktreeRemove> kWorktreeRemove[] = {
    field<&R::WorktreeRemove::path, read_string>("path", req),
    field<&R::WorktreeRemove::delete_branch, read_bool>("deleteBranch", req),
};
// WorktreePrune has no keys and the empty span serves as its table, so with unknown keys refused,
// only {"op": "worktree_prune"} or ["worktree_prune"] reads.
constexpr std::span<const Field<R::WorktreePrune>> kNoFields{};
constexpr Field<R::Commit> kCommit[] = {
    field<&R::Commit::paths, read_strings>("paths", req),
    field<&R::Commit::message, read_string>("message", req),
    field<&R::Commit::push, read_bool>("push", req),
    expect_head<R::Commit>,
    expect_worktree<R::Commit>,
};

// Each kind's "op" name, the title of its array-length faults, and its keys.
template <class K>
struct Kind;

// Specialises Kind for one body type; the title pastes in the type name, for example "struct
// variant OpRequest::Merge", and fields views the table as a span.
#define VYN_KIND(Type, op_name, table)                                              \
  template <>                                                                       \
  struct Kind<R::Type> {                                                            \
    static constexpr std::string_view op = op_name;                                 \
    static constexpr std::string_view title = "struct variant OpRequest::" #Type;   \
    static constexpr std::span<const Field<R::Type>> fields{table};                 \
  }

// Every alternative of R::Body needs one line here; Kind's primary template is never defined, so a
// missing line fails to compile where op_names and kind_readers instantiate it.
VYN_KIND(CheckoutBranch, "checkout_branch", kCheckoutBranch);
VYN_KIND(CheckoutRemote, "checkout_remote", kCheckoutRemote);
VYN_KIND(CheckoutCommit, "checkout_commit", kCheckoutCommit);
VYN_KIND(CreateBranch, "create_branch", kCreateBranch);
VYN_KIND(RenameBranch, "rename_branch", kRenameBranch);
VYN_KIND(DeleteBranch, "delete_branch", kDeleteBranch);
VYN_KIND(Merge, "merge", kMerge);
VYN_KIND(Rebase, "rebase", kRebase);
VYN_KIND(CherryPick, "cherry_pick", kCherryPick);
VYN_KIND(Revert, "revert", kRevert);
VYN_KIND(Reset, "reset", kReset);
VYN_KIND(CreateTag, "create_tag", kCreateTag);
VYN_KIND(DeleteTag, "delete_tag", kDeleteTag);
VYN_KIND(PushTag, "push_tag", kPushTag);
VYN_KIND(Push, "push", kPush);
VYN_KIND(Pull, "pull", kPull);
VYN_KIND(FetchIntoLocal, "fetch_into_local", kFetchIntoLocal);
VYN_KIND(DeleteRemoteBranch, "delete_remote_branch", kDeleteRemoteBranch);
VYN_KIND(StashSave, "stash_save", kStashSave);
VYN_KIND(StashApply, "stash_apply", kStashFields<R::StashApply>);
VYN_KIND(StashPop, "stash_pop", kStashFields<R::StashPop>);
VYN_KIND(StashDrop, "stash_drop", kStashFields<R::StashDrop>);
VYN_KIND(StashBranch, "stash_branch", kStashBranch);
VYN_KIND(Continue, "continue", kContinue);
VYN_KIND(Abort, "abort", kAbort);
VYN_KIND(Skip, "skip", kSkip);
VYN_KIND(WorktreeAdd, "worktree_add", kWorktreeAdd);
VYN_KIND(WorktreeRemove, "worktree_remove", kWorktreeRemove);
VYN_KIND(WorktreePrune, "worktree_prune", kNoFields);
VYN_KIND(Commit, "commit", kCommit);

#undef VYN_KIND

constexpr std::size_t kKinds = std::variant_size_v<R::Body>;

// Expands over the alternative indices, so kOpNames[i] is the op name of the i-th alternative:
// kOpNames[0] is "checkout_branch" and kOpNames[29] is "commit".
template <std::size_t... I>
constexpr std::array<std::string_view, kKinds> op_names(std::index_sequence<I...>) {
  return {Kind<std::variant_alternative_t<I, R::Body>>::op...};
}
constexpr auto kOpNames = op_names(std::make_index_sequence<kKinds>{});

// Reads the untagged remainder as K's record and wraps the result as the K alternative of the
// body.
template <class K>
Read<OpRequest> read_kind(json& body) {
  // A body is read from the members buffered out of the request, hence "in sequence".
  constexpr RecordForm form{Kind<K>::title, false, Overflow::elements_in_sequence};
  auto read = read_record<K>(body, form, Kind<K>::fields);
  if (!read) return std::unexpected(std::move(read.error()));
  return OpRequest{std::move(*read)};
}

// Function pointers in alternative order, so deserialize dispatches on the kind number without a
// switch.
template <std::size_t... I>
constexpr std::array<Read<OpRequest> (*)(json&), kKinds> kind_readers(std::index_sequence<I...>) {
  return {&read_kind<std::variant_alternative_t<I, R::Body>>...};
}
constexpr auto kKindReaders = kind_readers(std::make_index_sequence<kKinds>{});

// The kind named by "op" or by an array's first element.
Read<std::size_t> read_op(const json& value) {
  // A tag that is not a string, such as 5 or null, is a type fault, not an unknown name.
  if (!value.is_string()) return std::unexpected(invalid_type(value, "variant identifier"));
  const auto& name = value.get_ref<const std::string&>();
  // Linear search over the 30 names; the position found serves as both the variant index and the
  // reader index.
  for (std::size_t i = 0; i < kKinds; ++i) {
    if (kOpNames[i] == name) return i;
  }
  return std::unexpected(unknown_variant(name, kOpNames));
}

}  // namespace

std::string_view OpRequest::op() const { return kOpNames[body.index()]; }

// Works in place on the value: the tag is erased before the body is read, so the kind's strict
// reader never sees "op" as an unknown key, and in the array form the first remaining element is
// the kind's first member.
Read<OpRequest> OpRequest::deserialize(json& value) {
  Read<std::size_t> kind;
  if (value.is_object()) {
    // "op" is judged before any other member; the rest is the kind's body.
    auto& members = value.get_ref<json::object_t&>();
    auto op = members.find("op");
    // Any object without "op", including {}, fails here before its other keys are looked at.
    if (op == members.end()) return std::unexpected(missing_field("op"));
    kind = read_op(op->second);
    if (!kind) return std::unexpected(std::move(kind.error()));
    members.erase(op);
  } else if (value.is_array()) {
    auto& elements = value.get_ref<json::array_t&>();
    // An empty array has no tag and gets the same missing-op fault as an object without one.
    if (elements.empty()) return std::unexpected(missing_field("op"));
    kind = read_op(elements.front());
    if (!kind) return std::unexpected(std::move(kind.error()));
    elements.erase(elements.begin());
  } else {
    // Strings, numbers, booleans and null are refused before any lookup.
    return std::unexpected(invalid_type(value, "internally tagged enum OpRequest"));
  }
  return kKindReaders[*kind](value);
}

// Writes the body through the same table the reader uses, then adds "op", a key no body table has,
// so no member is overwritten.
json to_value(const OpRequest& request) {
  json out = std::visit(
      [](const auto& body) {
        using K = std::decay_t<decltype(body)>;
        return write_record<K>(body, Kind<K>::fields);
      },
      request.body);
  out["op"] = std::string(request.op());
  return out;
}

}  // namespace vyn::dto
