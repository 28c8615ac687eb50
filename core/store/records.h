// What the settings store keeps: the recent repositories, the saved tabs, the settings and the
// per-repository preferences, with their JSON forms (the same in "state.json" and on the wire).
// Plain values; the writers are pure.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/dto/theme.h"

namespace vyn::store {

using json = nlohmann::json;

inline constexpr std::string_view kDefaultWorktreePattern = "../{repo}.worktrees/{branch}";
inline constexpr std::uint32_t kDefaultFetchIntervalSecs = 300;
inline constexpr std::uint32_t kMinFetchIntervalSecs = 30;
inline constexpr std::uint32_t kMaxFetchIntervalSecs = 86400;
// Enough to reopen what was used lately without the welcome list growing without end.
inline constexpr std::size_t kMaxRecents = 20;

struct Recent {
  std::string path;
  std::string name;
  std::int64_t last_opened_ms = 0;
  bool operator==(const Recent&) const = default;
};

struct Session {
  std::vector<std::string> tabs;
  std::optional<std::string> active;
  bool operator==(const Session&) const = default;
};

struct Settings {
  dto::Theme theme = dto::Theme::system;
  std::uint32_t fetch_interval_secs = kDefaultFetchIntervalSecs;  // 0: background fetch off
  std::optional<std::string> editor_command;
  std::string worktree_pattern = std::string(kDefaultWorktreePattern);
  bool operator==(const Settings&) const = default;
};

struct RepoPrefs {
  bool merge_no_ff = true;
  std::optional<std::string> active_worktree;
  bool operator==(const RepoPrefs&) const = default;
};

struct StoreData {
  std::vector<Recent> recents;  // newest first
  Session session;
  Settings settings;
  std::map<std::string, RepoPrefs> repo_prefs;  // by repository root
  bool operator==(const StoreData&) const = default;
};

json to_value(const Recent& recent);
json to_value(const Session& session);
json to_value(const Settings& settings);
json to_value(const RepoPrefs& prefs);
json recents_to_value(const std::vector<Recent>& recents);
// The four members "recents", "repoPrefs", "session" and "settings".
json to_value(const StoreData& data);

}  // namespace vyn::store
