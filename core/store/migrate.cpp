/*
 * Copies the old state file into the new folder at most once, recorded by the .migrated marker.
 * migrate_config decides whether to copy. copy_into writes a private temporary file and moves it
 * onto the state file only if that name is free. write_marker ends each outcome that needs no
 * retry.
 */
#include "core/store/migrate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/store/file_io.h"
#include "core/store/store.h"
#include "core/utf8.h"

namespace vyn::store {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMarker = ".migrated";

// Errors are ignored here: a missing marker only means the checks run again at the next start.
void write_marker(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  const int fd = ::open((folder / kMarker).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd >= 0) ::close(fd);
}

// ".state.json." followed by digits and ".tmp": an earlier attempt's copy.
bool leftover_name(const std::string& name) {
  const std::string prefix = "." + std::string(kStateFile) + ".";
  if (!name.starts_with(prefix) || !name.ends_with(".tmp")) return false;
  const std::string_view digits(name.data() + prefix.size(), name.size() - prefix.size() - 4);
  if (digits.empty()) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

IoResult<void> remove_leftovers(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that cannot be listed is treated as having no leftovers.
  if (ec) return {};
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return {};
    if (!leftover_name(it->path().filename().native())) continue;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    // A file that is already gone counts as removed.
    if (::unlink(it->path().c_str()) != 0 && errno != ENOENT) {
      return std::unexpected(last_io_error());
    }
  }
  return {};
}

IoResult<void> copy_into(const fs::path& new_folder, const std::string& bytes) {
  if (auto made = create_folders(new_folder); !made) return made;
  if (auto cleared = remove_leftovers(new_folder); !cleared) return cleared;
  // The process id keeps concurrent starts from sharing a temporary name, and O_EXCL refuses one
  // that exists anyway.
  const fs::path temp =
      new_folder / ("." + std::string(kStateFile) + "." + std::to_string(::getpid()) + ".tmp");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(last_io_error());
  IoResult<void> done = write_all(fd, bytes);
  if (done) done = sync_fd(fd);
  ::close(fd);
  // move_no_replace refuses an existing state file, which migrate_config takes as the folder being
  // in use.
  if (done) done = move_no_replace(temp, new_folder / kStateFile);
  if (done) done = sync_folder(new_folder);
  ::unlink(temp.c_str());
  return done;
}

}  // namespace

Result<bool> migrate_config(const fs::path& old_folder, const fs::path& new_folder) {
  const fs::path old_file = old_folder / kStateFile;
  auto copy_error = [&](const std::string& detail) {
    return fail(ErrorCode::io,
                "Could not copy the settings from " + utf8::lossy(old_file.native()) + " to " +
                    utf8::lossy(new_folder.native()),
                detail);
  };

  struct stat st;
  // Once the marker exists, every later start stops here, before the folder is even listed.
  if (::stat((new_folder / kMarker).c_str(), &st) == 0) return false;

  std::error_code ec;
  fs::directory_iterator it(new_folder, ec);
  // A missing new folder is fine, because copy_into creates it.
  if (ec && ec != std::errc::no_such_file_or_directory) return copy_error(ec.message());
  if (!ec) {
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) return copy_error(ec.message());
      const std::string name = it->path().filename().native();
      // Any entry not starting with a dot, such as a state file, shows the folder is in use. Dot
      // files such as leftovers do not count.
      if (name.empty() || !name.starts_with('.')) {
        write_marker(new_folder);
        return false;
      }
    }
    if (ec) return copy_error(ec.message());
  }

  auto bytes = read_whole_file(old_file);
  if (!bytes) {
    // With no old settings there is nothing to copy, so the marker is written. Other read errors
    // leave no marker.
    if (is_not_found(bytes.error())) {
      write_marker(new_folder);
      return false;
    }
    return copy_error(bytes.error().text);
  }

  auto copied = copy_into(new_folder, *bytes);
  if (!copied) {
    if (is_already_exists(copied.error())) {
      write_marker(new_folder);
      return false;
    }
    return copy_error(copied.error().text);
  }
  write_marker(new_folder);
  return true;
}

}  // namespace vyn::store
