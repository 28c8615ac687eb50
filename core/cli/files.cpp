/*
 * Recognises the launcher by a marker line near its start, writes it through a temporary file that
 * is then moved into place, and removes marked copies from PATH folders. install checks the target
 * first. A missing entry may only be created without replacing anything. An existing one may be
 * replaced only when it is a regular file with the marker. Anything else gets describe_entry's
 * refusal. read_head serves both the marker test and the description of a foreign entry.
 */
#include "core/cli/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "core/cli/folders.h"
#include "core/cli/script.h"
#include "core/store/file_io.h"
#include "core/text.h"
#include "core/utf8.h"

namespace vyn::cli {
namespace fs = std::filesystem;

namespace {

std::string text_of(const fs::path& path) { return utf8::lossy(path.native()); }

CoreError write_error(const fs::path& target, const std::string& detail) {
  return CoreError::make(ErrorCode::io, "Could not write " + text_of(target), detail);
}

// At most `limit` bytes from one read; none when the file cannot be opened or read.
std::optional<std::string> read_head(const fs::path& file, std::size_t limit) {
  // O_NONBLOCK keeps the open from waiting when the path is a FIFO with no writer.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string bytes(limit, '\0');
  ssize_t n;
  do {
    n = ::read(fd, bytes.data(), limit);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n < 0) return std::nullopt;
  // A single read may return fewer than `limit` bytes; only those are kept, and an empty file
  // gives an empty string rather than none.
  bytes.resize(static_cast<std::size_t>(n));
  return bytes;
}

bool is_marked_file(const fs::path& file) {
  struct stat st;
  // lstat is used so that a symbolic link named like the launcher never counts, even when its
  // target has the marker.
  return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && has_marker(file);
}

std::string launcher_path_text() { return std::string(kCommandName); }

}  // namespace

bool has_marker(const fs::path& file) {
  const auto head = read_head(file, 512);
  if (!head) return false;
  const std::string text = utf8::lossy(*head);
  const auto lines = text::lines(text);
  for (std::size_t i = 0; i < std::min<std::size_t>(lines.size(), 4); ++i) {
    for (std::string_view lead : {"# ", "rem "}) {
      if (lines[i].starts_with(lead) && lines[i].substr(lead.size()).starts_with(kMarkerText)) {
        return true;
      }
    }
  }
  return false;
}

CoreError describe_entry(const fs::path& folder, const fs::path& target, mode_t type, off_t size) {
  std::string what;
  if (S_ISDIR(type)) {
    what = "a folder";
  } else if (S_ISLNK(type)) {
    std::error_code ec;
    const fs::path to = fs::read_symlink(target, ec);
    what = ec ? "a link" : "a link to " + text_of(to);
  } else {
    static constexpr std::array<std::string_view, 6> kExecutableMagic = {
        "\x7f" "ELF", "\xcf\xfa\xed\xfe", "\xce\xfa\xed\xfe",
        "\xfe\xed\xfa\xcf", "\xfe\xed\xfa\xce", "\xca\xfe\xba\xbe"};
    const auto head = read_head(target, 256);
    if (head && head->starts_with("#!")) {
      // The interpreter text runs from after "#!" to the first newline, or to the end of the bytes
      // read when there is none: "#!/bin/sh\n" gives "/bin/sh" after trimming.
      const std::string_view first(head->data() + 2, std::min(head->find('\n'), head->size()) - 2);
      what = "a script run by " + std::string(text::trim(utf8::lossy(first)));
    } else if (head && std::any_of(kExecutableMagic.begin(), kExecutableMagic.end(),
                                   [&](std::string_view magic) { return head->starts_with(magic); })) {
      what = "a program";
    } else {
      // The size comes from the caller's lstat; exactly 1 takes the singular "byte".
      what = "a file of " + std::to_string(size) + (size == 1 ? " byte" : " bytes");
    }
  }
  return CoreError::make(ErrorCode::bad_request, "There is already a vyn in " + text_of(folder) +
                                                     " that vyn did not write: " + what +
                                                     ". Remove it, or choose another folder.");
}

Result<fs::path> install(const fs::path& folder, std::string_view script) {
  const fs::path target = folder / launcher_path_text();
  struct stat st;
  bool was_free = false;
  // Only ENOENT means the place is free; any other lstat failure, such as no permission on the
  // folder, ends as a write error.
  if (::lstat(target.c_str(), &st) != 0) {
    if (errno != ENOENT) return std::unexpected(write_error(target, store::last_io_error().text));
    was_free = true;
  } else if (!S_ISREG(st.st_mode) || !has_marker(target)) {
    return std::unexpected(describe_entry(folder, target, st.st_mode, st.st_size));
  }

  // The temporary name includes the process id and sits in the same folder as the target, so the
  // later rename stays within one file system.
  const fs::path temp =
      folder / ("." + launcher_path_text() + "." + std::to_string(::getpid()) + ".tmp");
  struct stat temp_st;
  // A leftover temporary file of the same name is removed first; a folder there is left alone, and
  // the O_EXCL open below then fails.
  if (::lstat(temp.c_str(), &temp_st) == 0 && !S_ISDIR(temp_st.st_mode) &&
      ::unlink(temp.c_str()) != 0) {
    return std::unexpected(write_error(target, store::last_io_error().text));
  }

  // O_EXCL makes the open fail rather than follow anything that already sits at the temporary
  // path.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
  if (fd < 0) return std::unexpected(write_error(target, store::last_io_error().text));
  bool moving = false;
  store::IoResult<void> done = store::write_all(fd, script);
  if (done) done = store::sync_fd(fd);
  // The mode given to open is reduced by the umask, so fchmod sets 0755 exactly after the bytes
  // are written and synced.
  if (done && ::fchmod(fd, 0755) != 0) done = std::unexpected(store::last_io_error());
  if (done) {
    moving = true;
    // A free place is filled with move_no_replace, so an entry that appeared since the lstat is
    // not overwritten; a marked launcher is replaced by rename in one step.
    if (was_free) {
      done = store::move_no_replace(temp, target);
    } else if (::rename(temp.c_str(), target.c_str()) != 0) {
      done = std::unexpected(store::last_io_error());
    }
  }
  ::close(fd);
  if (!done) {
    ::unlink(temp.c_str());
    // `moving` separates a failed move from a failed write: when the move found the target already
    // taken, the refusal describes what now stands there instead of giving a plain write error.
    if (moving && store::is_already_exists(done.error()) && ::lstat(target.c_str(), &st) == 0) {
      return std::unexpected(describe_entry(folder, target, st.st_mode, st.st_size));
    }
    return std::unexpected(write_error(target, done.error().text));
  }
  (void)store::sync_folder(folder);
  return target;
}

std::optional<fs::path> installed(std::string_view path) {
  for (const auto& folder : path_folders(path)) {
    const fs::path file = folder / launcher_path_text();
    if (is_marked_file(file)) return file;
  }
  return std::nullopt;
}

Result<std::vector<fs::path>> uninstall(std::string_view path) {
  std::vector<fs::path> removed;
  for (const auto& folder : path_folders(path)) {
    const fs::path file = folder / launcher_path_text();
    // Only regular files with the marker are removed; any other entry named like the launcher
    // stays untouched.
    if (!is_marked_file(file)) continue;
    if (::unlink(file.c_str()) != 0) {
      return fail(ErrorCode::io, "Could not remove " + text_of(file), store::last_io_error().text);
    }
    removed.push_back(file);
  }
  return removed;
}

}  // namespace vyn::cli
