/*
 * Loads "state.json" once into typed data plus the raw object, and writes each save as that object
 * with the modelled members merged over it, so members the store does not model are written back.
 * Loading sorts failures: a missing file gives defaults quietly, an unreadable or too-deep file
 * sets problem_ and stays in place, and text that is not a JSON object is renamed aside. A save
 * writes a per-process temporary file, syncs it, renames it over the file and syncs the folder.
 * Reset renames a problem file aside, then saves what memory holds.
 */
#include "core/store/store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/owner_gone.h"
#include "core/store/clock.h"
#include "core/store/readers.h"
#include "core/store/state_text.h"
#include "core/utf8.h"

namespace vyn::store {
namespace fs = std::filesystem;

namespace {

std::string text_of(const fs::path& path) { return utf8::lossy(path.native()); }

std::string pid_text() { return std::to_string(::getpid()); }

// "state.json.{pid}.tmp" of a process that no longer runs: a save it never finished.
bool stale_temp_name(const std::string& name) {
  const std::string prefix = std::string(kStateFile) + ".";
  if (!name.starts_with(prefix) || !name.ends_with(".tmp")) return false;
  // For "state.json.4242.tmp" the prefix is 11 bytes and the name 19, so substr(11, 19 - 11 - 4)
  // gives "4242".
  return owner_gone(std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - 4));
}

// A crash between writing the temporary file and renaming it leaves the temporary file; the
// next start clears it away. Temporary files of live processes are theirs to finish.
void remove_stale_temps(const fs::path& folder) {
  std::error_code ec;
  // An error opening or stepping the folder ends the scan without a report, so loading goes on.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (stale_temp_name(it->path().filename().native())) ::unlink(it->path().c_str());
  }
}

// Writes a new file under the first free name of `base`, `base`-1, `base`-2, ...
IoResult<void> write_new_file(const fs::path& folder, const std::string& base,
                              const std::string& bytes) {
  // O_EXCL fails with EEXIST on a taken name, so an earlier backup is never overwritten;
  // "state.json.before-5000" taken gives "state.json.before-5000-1".
  for (unsigned counter = 0;; ++counter) {
    const fs::path name = folder / (counter == 0 ? base : base + "-" + std::to_string(counter));
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(last_io_error());
    }
    auto written = write_all(fd, bytes);
    ::close(fd);
    // The partial copy is removed so no truncated backup is left behind.
    if (!written) {
      ::unlink(name.c_str());
      return written;
    }
    return {};
  }
}

// Objects present on both sides merge key by key; any other pair takes the update's value, so
// arrays such as "recents" are replaced whole while unknown keys inside kept objects remain.
void merge_into(nlohmann::json& existing, const nlohmann::json& update) {
  for (const auto& [key, value] : update.items()) {
    auto it = existing.find(key);
    if (it != existing.end() && it->is_object() && value.is_object()) {
      merge_into(*it, value);
    } else {
      existing[key] = value;
    }
  }
}

}  // namespace

std::shared_ptr<Store> Store::load(fs::path folder, WallClock clock) {
  std::shared_ptr<Store> store(new Store(std::move(folder), clock));
  const fs::path file = store->state_path();
  remove_stale_temps(store->folder_);
  auto bytes = read_whole_file(file);
  if (!bytes) {
    const auto& code = bytes.error().code;
    // A missing file, or a path part that is not a folder, means defaults and no problem.
    if (code != std::errc::no_such_file_or_directory && code != std::errc::not_a_directory) {
      store->problem_ = text_of(file) + " could not be read (" + bytes.error().text + ")";
    }
    return store;
  }
  auto parsed = parse_state(*bytes);
  if (!parsed && parsed.error().too_deep) {
    // Well-formed but beyond what is read: the user's file, kept as it is until a reset.
    store->problem_ = text_of(file) + " could not be read (" + parsed.error().reason + ")";
    return store;
  }
  if (!parsed || !parsed->is_object()) {
    const std::string reason = parsed ? "the file does not hold a JSON object" : parsed.error().reason;
    // The clock's milliseconds keep earlier bad files apart; when the rename fails the file stays,
    // and problem_ keeps changes in memory only.
    const fs::path aside = store->folder_ / (std::string(kStateFile) + ".bad-" + std::to_string(store->clock_()));
    if (::rename(file.c_str(), aside.c_str()) != 0) {
      store->problem_ = text_of(file) + " could not be parsed (" + reason +
                        ") and could not be moved aside (" + last_io_error().text + ")";
    }
    return store;
  }
  // Repeated keys are found in the raw bytes because the parsed value already kept only the last
  // of each.
  store->data_ = read_store_data(*parsed, recents_with_repeated_keys(*bytes));
  // Compared against the parsed object before it is moved out.
  store->backup_pending_ = backup_pending(*parsed, store->data_);
  store->read_object_ = std::move(*parsed);
  return store;
}

IoResult<void> Store::back_up_locked() {
  auto old = read_whole_file(state_path());
  if (!old) {
    // With no file there is nothing a save could overwrite, so the flag clears.
    if (is_not_found(old.error())) {
      backup_pending_ = false;
      return {};
    }
    return std::unexpected(old.error());
  }
  auto copied = write_new_file(folder_, std::string(kStateFile) + ".before-" + std::to_string(clock_()), *old);
  if (!copied) return copied;
  // Cleared only once the copy exists, so a failed backup refuses this save and is tried again on
  // the next.
  backup_pending_ = false;
  return {};
}

IoResult<void> Store::write_locked(const std::string& text) {
  // One name per process keeps processes from writing the same temporary file; O_TRUNC reuses a
  // leftover of this pid.
  const fs::path temp = folder_ / (std::string(kStateFile) + "." + pid_text() + ".tmp");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(last_io_error());
  IoResult<void> done = write_all(fd, text);
  if (done) done = sync_fd(fd);
  // The rename runs only after the whole text was written and synced, so the file is either the
  // old one or the new one complete.
  if (done && ::rename(temp.c_str(), state_path().c_str()) != 0) done = std::unexpected(last_io_error());
  ::close(fd);
  if (!done) {
    ::unlink(temp.c_str());
    return done;
  }
  // Syncing the folder makes the rename itself durable.
  return sync_folder(folder_);
}

IoResult<void> Store::save(const StoreData& data) {
  if (auto made = create_folders(folder_); !made) return made;
  std::lock_guard lock(save_mutex_);
  if (backup_pending_) {
    if (auto backed = back_up_locked(); !backed) return backed;
  }
  // Every load that sets problem_ returns before read_object_ is assigned, so after a reset the
  // file holds only the modelled members.
  nlohmann::json merged = read_object_.is_object() ? read_object_ : nlohmann::json::object();
  merge_into(merged, to_value(data));
  return write_locked(state_text(merged));
}

Result<void> Store::reset() {
  // Taken in the header's order; save takes the save lock last, and holding the data lock across
  // it keeps memory and file in step.
  std::lock_guard data_lock(data_mutex_);
  std::lock_guard problem_lock(problem_mutex_);
  // Without a problem the file is in use and nothing is moved.
  if (!problem_) return {};
  const fs::path file = state_path();
  const fs::path aside = folder_ / (std::string(kStateFile) + ".unreadable-" + std::to_string(clock_()));
  if (::rename(file.c_str(), aside.c_str()) != 0) {
    return fail(ErrorCode::io, "Could not move " + text_of(file) + " aside", last_io_error().text);
  }
  if (auto saved = save(data_); !saved) {
    // The file is already aside, so problem_ is rewritten to say so and changes stay in memory.
    problem_ = text_of(file) + " was moved aside to " + text_of(aside) +
               ", but settings could not be saved (" + saved.error().text + ")";
    return std::unexpected(save_error(saved.error()));
  }
  problem_.reset();
  return {};
}

CoreError Store::save_error(const IoError& error) const {
  return CoreError::make(ErrorCode::io, "Could not save settings to " + text_of(folder_), error.text);
}

std::optional<std::string> Store::problem() const {
  std::lock_guard lock(problem_mutex_);
  return problem_;
}

// Each accessor copies under the data lock, so no caller sees a change half applied.
std::vector<Recent> Store::recents() const {
  std::lock_guard lock(data_mutex_);
  return data_.recents;
}

Session Store::session() const {
  std::lock_guard lock(data_mutex_);
  return data_.session;
}

Settings Store::settings() const {
  std::lock_guard lock(data_mutex_);
  return data_.settings;
}

}  // namespace vyn::store
