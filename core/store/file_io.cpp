/*
 * Wraps the POSIX calls the store needs into IoResult values that carry the errno as a generic
 * error_code, so callers test is_not_found or is_already_exists instead of errno. Each loop
 * retries on EINTR. copy_into in migrate.cpp chains write_all, sync_fd, move_no_replace and
 * sync_folder.
 */
#include "core/store/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vyn::store {
namespace fs = std::filesystem;

IoError io_error(int errno_value) {
  // generic_category makes the code comparable with std::errc values, which is_not_found,
  // is_already_exists and sync_folder rely on.
  std::error_code code(errno_value, std::generic_category());
  return IoError{code, code.message()};
}

IoError last_io_error() { return io_error(errno); }

IoError not_a_regular_file() {
  return IoError{std::make_error_code(std::errc::invalid_argument), "not a regular file"};
}

IoResult<std::string> read_whole_file(const fs::path& path) {
  int fd;
  // Without O_NONBLOCK, opening a named pipe waits for a writer that may never come.
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_io_error());
  // A pipe, a device or a socket may never end; only a regular file is read.
  struct stat st;
  // fstat on the opened descriptor checks the very file that will be read, not whatever the name
  // points to later.
  if (::fstat(fd, &st) != 0) {
    const IoError error = last_io_error();
    ::close(fd);
    return std::unexpected(error);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    // A folder gets EISDIR's message; any other kind of file gets not_a_regular_file.
    return std::unexpected(S_ISDIR(st.st_mode) ? io_error(EISDIR) : not_a_regular_file());
  }
  std::string bytes;
  char buffer[16384];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const IoError error = last_io_error();
      ::close(fd);
      return std::unexpected(error);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

IoResult<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_io_error());
    }
    // A write of zero bytes with data still left is taken as failure, because retrying could loop
    // forever.
    if (n == 0) {
      return std::unexpected(IoError{std::make_error_code(std::errc::io_error),
                                     "failed to write whole buffer"});
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

IoResult<void> sync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return std::unexpected(last_io_error());
  }
  return {};
}

IoResult<void> sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_io_error());
  auto synced = sync_fd(fd);
  ::close(fd);
  // Some file systems cannot sync a folder; the rename is then as durable as they make it.
  if (!synced && (synced.error().code == std::errc::invalid_argument ||
                  synced.error().code == std::errc::not_supported)) {
    return {};
  }
  return synced;
}

IoResult<void> create_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(IoError{ec, ec.message()});
  return {};
}

IoResult<void> move_no_replace(const fs::path& from, const fs::path& to) {
  // link fails with EEXIST when `to` exists, so the check and the move are one step. The old name
  // is removed only after the new one exists.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return {};
  }
  const int link_errno = errno;
  if (link_errno == EEXIST) return std::unexpected(io_error(EEXIST));
  struct stat st;
  // Any other link failure falls back to rename, which would replace `to`, so an existing name is
  // refused first. lstat does not follow links, so a dangling link also counts as taken.
  if (::lstat(to.c_str(), &st) == 0) return std::unexpected(io_error(EEXIST));
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_io_error());
  return {};
}

bool is_not_found(const IoError& error) {
  return error.code == std::errc::no_such_file_or_directory;
}

bool is_already_exists(const IoError& error) { return error.code == std::errc::file_exists; }

}  // namespace vyn::store
