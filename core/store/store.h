// The settings store: everything the application remembers between runs, kept in one file,
// "state.json", in the configuration folder. Loading never fails (a bad file gives defaults and
// a problem text); every change is written whole, synced and renamed into place, and keeps the
// file's members that the store does not model.
// Safe to share between threads. Locks, always taken in this order: data, problem, save. A
// change holds the data lock across its save, so changes apply one at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/dto/patches.h"
#include "core/error.h"
#include "core/store/clock.h"
#include "core/store/file_io.h"
#include "core/store/records.h"

namespace vyn::store {

inline constexpr std::string_view kStateFile = "state.json";

class Store {
 public:
  // Reads folder/"state.json". Never fails: see problem(). `clock` dates recents and the names
  // of kept-aside files.
  static std::shared_ptr<Store> load(std::filesystem::path folder, WallClock clock = now_ms);

  const std::filesystem::path& folder() const { return folder_; }

  // Writes `data` merged into the object read at load. Backs the old file up first when
  // loading corrected it.
  IoResult<void> save(const StoreData& data);
  // After a settings problem: moves the file aside and writes what memory holds.
  Result<void> reset();

  // Why the file is not in use as stored; while set, changes live in memory only.
  std::optional<std::string> problem() const;
  std::vector<Recent> recents() const;
  Session session() const;
  Settings settings() const;

  Result<void> add_recent(const std::filesystem::path& repo);
  // The recents after the removal; `path` is compared byte for byte.
  Result<std::vector<Recent>> remove_recent(const std::string& path);
  Result<void> save_session(Session session);
  Result<Settings> update_settings(const dto::SettingsPatch& patch);
  RepoPrefs repo_prefs(const std::filesystem::path& root) const;
  Result<RepoPrefs> set_repo_prefs(const std::filesystem::path& root,
                                   const dto::RepoPrefsPatch& patch);
  // The remembered active worktree when it still is a folder.
  std::optional<std::string> active_worktree(const std::filesystem::path& root) const;
  Result<void> set_active_worktree(const std::filesystem::path& root,
                                   const std::optional<std::filesystem::path>& worktree);

 private:
  Store(std::filesystem::path folder, WallClock clock) : folder_(std::move(folder)), clock_(clock) {}

  std::filesystem::path state_path() const { return folder_ / kStateFile; }
  // Applies `apply` to a copy of the data, saves it unless there is a problem, installs it.
  template <class Apply>
  Result<void> change(Apply&& apply);
  CoreError save_error(const IoError& error) const;
  IoResult<void> back_up_locked();
  IoResult<void> write_locked(const std::string& text);

  const std::filesystem::path folder_;
  const WallClock clock_;

  mutable std::mutex data_mutex_;
  StoreData data_;

  mutable std::mutex problem_mutex_;
  std::optional<std::string> problem_;

  std::mutex save_mutex_;
  nlohmann::json read_object_ = nlohmann::json::object();  // the file as loaded; never changed
  bool backup_pending_ = false;
};

}  // namespace vyn::store
