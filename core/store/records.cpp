/*
 * Turns the store's records into the JSON objects written to "state.json", one object per record
 * with camel-case keys. The StoreData writer composes the others into the four top-level members,
 * with "repoPrefs" as an object keyed by repository root.
 */
#include "core/store/records.h"

#include "core/json_util.h"

namespace vyn::store {

json to_value(const Recent& recent) {
  return json{{"path", recent.path}, {"name", recent.name}, {"lastOpenedMs", recent.last_opened_ms}};
}

json to_value(const Session& session) {
  return json{{"tabs", session.tabs}, {"active", or_null(session.active)}};
}

json to_value(const Settings& settings) {
  return json{{"theme", dto::to_value(settings.theme)},
              {"fetchIntervalSecs", settings.fetch_interval_secs},
              {"editorCommand", or_null(settings.editor_command)},
              {"worktreePattern", settings.worktree_pattern}};
}

json to_value(const RepoPrefs& prefs) {
  return json{{"mergeNoFf", prefs.merge_no_ff}, {"activeWorktree", or_null(prefs.active_worktree)}};
}

// The array keeps the vector's order, so the stored list stays newest first.
json recents_to_value(const std::vector<Recent>& recents) {
  json out = json::array();
  for (const auto& recent : recents) out.push_back(to_value(recent));
  return out;
}

json to_value(const StoreData& data) {
  json prefs = json::object();
  // Each root becomes one key; std::map keys are unique, so no root is written twice.
  for (const auto& [root, entry] : data.repo_prefs) prefs[root] = to_value(entry);
  return json{{"recents", recents_to_value(data.recents)},
              {"session", to_value(data.session)},
              {"settings", to_value(data.settings)},
              {"repoPrefs", std::move(prefs)}};
}

}  // namespace vyn::store
