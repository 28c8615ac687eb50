/*
 * Turns snapshots and their records into JSON for the page, with camelCase keys. Empty optionals
 * become null through or_null. Nested git and dto records use their own serializers. serialize
 * starts from a fresh object, while serialize_fields writes into one the caller is still filling,
 * so extra keys can sit beside the snapshot's.
 */
#include "core/repo/snapshot.h"

#include "core/dto/head_info.h"
#include "core/dto/view_options.h"
#include "core/json_util.h"

namespace vyn::repo {
nlohmann::json FetchState::serialize() const {
  return nlohmann::json{{"running", running},
                        {"lastError", or_null(last_error)},
                        {"lastErrorDetail", or_null(last_error_detail)},
                        {"lastAtMs", or_null(last_at_ms)}};
}

nlohmann::json OpInfo::serialize() const {
  return nlohmann::json{
      {"id", id}, {"title", title}, {"startedAtMs", started_at_ms}, {"queued", queued}};
}

void Snapshot::serialize_fields(nlohmann::json& out) const {
  out["repoId"] = repo_id;
  out["name"] = name;
  out["rootPath"] = root_path;
  out["activeWorktree"] = active_worktree;
  out["generation"] = generation;
  out["totalRows"] = total_rows;
  out["loading"] = loading;
  out["maxLane"] = max_lane;
  out["head"] = dto::to_value(head);
  out["branches"] = branches;
  out["remoteBranches"] = remote_branches;
  out["remotes"] = remotes;
  // Worktrees keep the order of the snapshot's vector, each serialized as one element.
  nlohmann::json trees = nlohmann::json::array();
  for (const auto& entry : worktrees) trees.push_back(git::worktrees::serialize(entry));
  out["worktrees"] = std::move(trees);
  out["status"] = git::status::serialize(status);
  out["uncommittedSubject"] = uncommitted_subject;
  out["viewOptions"] = dto::to_value(view_options);
  out["fetch"] = fetch.serialize();
  // With no running operation or in-progress state the key is null, otherwise the lambda's object;
  // the key is always present.
  out["op"] = or_null(op, [](const OpInfo& o) { return o.serialize(); });
  out["inProgress"] =
      or_null(in_progress, [](const auto& p) { return git::progress::serialize(p); });
  out["seq"] = seq;
}

nlohmann::json Snapshot::serialize() const {
  nlohmann::json out = nlohmann::json::object();
  serialize_fields(out);
  return out;
}

}  // namespace vyn::repo
