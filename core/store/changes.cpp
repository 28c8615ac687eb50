// The changes of the store's records and the readers of the per-repository preferences.
#include <sys/stat.h>

#include <algorithm>

#include "core/store/clock.h"
#include "core/store/keys.h"
#include "core/store/pattern.h"
#include "core/store/store.h"
#include "core/text.h"

namespace vyn::store {
namespace fs = std::filesystem;

namespace {

// The last component when it is an ordinary name, else the whole path ("/" is named "/").
std::string name_of(const std::string& path) {
  // Trailing slashes are dropped first, so "/a/b/" is named "b". A lone "/" keeps its slash, finds
  // an empty last part and falls back to the whole path.
  std::string_view rest(path);
  while (rest.size() > 1 && rest.ends_with('/')) rest.remove_suffix(1);
  const auto slash = rest.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
  if (last.empty() || last == "." || last == ".." || last == "/") return path;
  return std::string(last);
}

// Far beyond any real editor command or worktree location, path or set of tabs; the store
// writes the whole state on every change, so a value of megabytes would cost every later save.
constexpr std::size_t kMaxSettingBytes = 8 * 1024;
constexpr std::size_t kMaxTabPathBytes = 4096;  // PATH_MAX: no longer path can be opened
// Thousands of tabs of ordinary paths; the bound is on bytes, as the cost of a save is.
constexpr std::size_t kMaxSessionBytes = 1024 * 1024;

// Refuses only when size exceeds limit, so a value of exactly limit bytes passes.
std::optional<CoreError> too_long(std::string_view what, std::size_t size, std::size_t limit) {
  if (size <= limit) return std::nullopt;
  return CoreError::make(ErrorCode::bad_request, std::string(what) + " may be at most " + std::to_string(limit) +
                                                     " bytes long, not " + std::to_string(size) + ".");
}

// Each tab is checked alone against kMaxTabPathBytes and the sum against kMaxSessionBytes. The
// active path is checked alone and is not counted in the sum.
std::optional<CoreError> validate(const Session& session) {
  std::size_t total = 0;
  for (const auto& tab : session.tabs) {
    if (auto refused = too_long("A tab's path", tab.size(), kMaxTabPathBytes)) return refused;
    total += tab.size();
  }
  if (session.active) {
    if (auto refused = too_long("The active tab's path", session.active->size(), kMaxTabPathBytes)) return refused;
  }
  return too_long("A session's tab paths", total, kMaxSessionBytes);
}

std::optional<CoreError> validate(const dto::SettingsPatch& patch) {
  // editor_command is an optional of an optional. Only a present inner text is measured; a present
  // outer value with no inner one clears the command in update_settings.
  if (const auto& command = patch.editor_command; command && *command) {
    if (auto refused = too_long("The editor command", (*command)->size(), kMaxSettingBytes)) return refused;
  }
  if (const auto& pattern = patch.worktree_pattern) {
    if (auto refused = too_long("The worktree location", pattern->size(), kMaxSettingBytes)) return refused;
  }
  // Zero passes as off. Any other value must lie within kMinFetchIntervalSecs to
  // kMaxFetchIntervalSecs, inclusive.
  if (const auto secs = patch.fetch_interval_secs;
      secs && *secs != 0 && (*secs < kMinFetchIntervalSecs || *secs > kMaxFetchIntervalSecs)) {
    return CoreError::make(ErrorCode::bad_request,
                           "The fetch interval must be 0 (off) or 30 to 86400 seconds, not " +
                               std::to_string(*secs) + ".");
  }
  // A blank pattern skips both checks, since update_settings turns it into
  // kDefaultWorktreePattern.
  if (const auto& pattern = patch.worktree_pattern; pattern && !text::is_blank(*pattern)) {
    if (!has_branch_placeholder(*pattern)) {
      return CoreError::make(ErrorCode::bad_request,
                             "The worktree location must contain {branch}, so that each branch "
                             "gets its own folder.");
    }
    if (pattern_inside_repo(*pattern)) {
      return CoreError::make(ErrorCode::bad_request,
                             "The worktree location must be outside the repository's folder "
                             "(start it with ../): a worktree inside it would show up there as "
                             "untracked files.");
    }
  }
  return std::nullopt;
}

// stat follows links, so a link to a folder counts as a folder.
bool is_folder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Applies a record change to a copy under data_mutex_ and stores the copy only after it was saved,
// so a failed save leaves both the file and data_ as before. While problem_ holds a value, the
// save is skipped and the change lives in memory only.
template <class Apply>
Result<void> Store::change(Apply&& apply) {
  std::lock_guard lock(data_mutex_);
  StoreData copy = data_;
  apply(copy);
  bool has_problem;
  {
    // problem_ has its own mutex, taken here inside data_mutex_ and released before the save.
    std::lock_guard problem_lock(problem_mutex_);
    has_problem = problem_.has_value();
  }
  if (!has_problem) {
    if (auto saved = save(copy); !saved) return std::unexpected(save_error(saved.error()));
  }
  data_ = std::move(copy);
  return {};
}

// The key, name and time are worked out before change takes the lock, so key_form's file-system
// call does not run under data_mutex_.
Result<void> Store::add_recent(const fs::path& repo) {
  Recent recent;
  recent.path = key_form(repo);
  recent.name = name_of(recent.path);
  recent.last_opened_ms = clock_();
  return change([&](StoreData& data) {
    // Removing any entry with the same key moves a reopened repository to the front rather than
    // listing it twice. resize then drops the oldest entries beyond kMaxRecents.
    std::erase_if(data.recents, [&](const Recent& r) { return r.path == recent.path; });
    data.recents.insert(data.recents.begin(), recent);
    if (data.recents.size() > kMaxRecents) data.recents.resize(kMaxRecents);
  });
}

Result<std::vector<Recent>> Store::remove_recent(const std::string& path) {
  {
    std::lock_guard lock(data_mutex_);
    if (std::none_of(data_.recents.begin(), data_.recents.end(),
                     [&](const Recent& r) { return r.path == path; })) {
      return data_.recents;
    }
  }
  std::vector<Recent> after;
  auto changed = change([&](StoreData& data) {
    std::erase_if(data.recents, [&](const Recent& r) { return r.path == path; });
    after = data.recents;
  });
  if (!changed) return std::unexpected(std::move(changed.error()));
  return after;
}

Result<void> Store::save_session(Session session) {
  // Validation runs before change, so a refused session neither takes the lock nor saves.
  if (auto refused = validate(session)) return std::unexpected(std::move(*refused));
  return change([&](StoreData& data) { data.session = std::move(session); });
}

Result<Settings> Store::update_settings(const dto::SettingsPatch& patch) {
  if (auto refused = validate(patch)) return std::unexpected(std::move(*refused));
  Settings after;
  auto changed = change([&](StoreData& data) {
    Settings& s = data.settings;
    if (patch.theme) s.theme = *patch.theme;
    if (patch.fetch_interval_secs) s.fetch_interval_secs = *patch.fetch_interval_secs;
    // An absent outer value leaves the command alone; a null or blank inner one clears it.
    if (patch.editor_command) {
      const auto& command = *patch.editor_command;
      if (command && !text::is_blank(*command)) {
        s.editor_command = *command;
      } else {
        s.editor_command.reset();
      }
    }
    if (patch.worktree_pattern) {
      // A blank pattern stores kDefaultWorktreePattern rather than an empty text.
      s.worktree_pattern = text::is_blank(*patch.worktree_pattern)
                               ? std::string(kDefaultWorktreePattern)
                               : *patch.worktree_pattern;
    }
    // The settings are copied out while the lock is held and returned only when the save
    // succeeded.
    after = s;
  });
  if (!changed) return std::unexpected(std::move(changed.error()));
  return after;
}

RepoPrefs Store::repo_prefs(const fs::path& root) const {
  const std::string key = key_form(root);
  std::lock_guard lock(data_mutex_);
  const auto it = data_.repo_prefs.find(key);
  // A repository with no stored entry reads as default RepoPrefs.
  return it == data_.repo_prefs.end() ? RepoPrefs{} : it->second;
}

Result<RepoPrefs> Store::set_repo_prefs(const fs::path& root, const dto::RepoPrefsPatch& patch) {
  const std::string key = key_form(root);
  RepoPrefs after;
  auto changed = change([&](StoreData& data) {
    // operator[] creates the entry on first use, so even a patch without merge_no_ff stores an
    // entry and saves.
    RepoPrefs& prefs = data.repo_prefs[key];
    if (patch.merge_no_ff) prefs.merge_no_ff = *patch.merge_no_ff;
    after = prefs;
  });
  if (!changed) return std::unexpected(std::move(changed.error()));
  return after;
}

std::optional<std::string> Store::active_worktree(const fs::path& root) const {
  auto remembered = repo_prefs(root).active_worktree;
  // A remembered worktree that is no longer a folder reads as none, but the stored value is left
  // in place.
  if (remembered && !is_folder(*remembered)) return std::nullopt;
  return remembered;
}

Result<void> Store::set_active_worktree(const fs::path& root,
                                        const std::optional<fs::path>& worktree) {
  const std::string key = key_form(root);
  const std::optional<std::string> value =
      worktree ? std::optional<std::string>(key_form(*worktree)) : std::nullopt;
  {
    std::lock_guard lock(data_mutex_);
    const auto it = data_.repo_prefs.find(key);
    const std::optional<std::string> current =
        it == data_.repo_prefs.end() ? std::nullopt : it->second.active_worktree;
    // Setting the value already stored returns at once and spares a save. Both sides are key
    // forms, so two spellings of one real path compare equal.
    if (current == value) return {};
  }
  return change([&](StoreData& data) { data.repo_prefs[key].active_worktree = value; });
}

}  // namespace vyn::store
