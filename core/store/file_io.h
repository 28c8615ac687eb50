// The file steps the store and the launcher share: reading a whole file, writing one durably
// (temporary file, sync, rename, sync of the folder) and moving a file only onto a free name.
// Blocking calls; no shared state.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace vyn::store {

// A failed file step: its system error (for telling "not found" or "already exists" apart)
// and the text the user reads.
struct IoError {
  std::error_code code;
  std::string text;
};

template <class T>
using IoResult = std::expected<T, IoError>;

IoError io_error(int errno_value);
// The current errno as an IoError.
IoError last_io_error();

// A name that holds something other than a regular file (a named pipe, a device, a socket).
IoError not_a_regular_file();

// The whole of a regular file; anything else (a folder, a named pipe, a device) is refused at
// once without waiting for it.
IoResult<std::string> read_whole_file(const std::filesystem::path& path);
// All of `bytes`, resuming after interruptions and short writes.
IoResult<void> write_all(int fd, std::string_view bytes);
// fsync, retried when interrupted.
IoResult<void> sync_fd(int fd);
// Makes the folder's entries (a rename into it) survive a crash.
IoResult<void> sync_folder(const std::filesystem::path& folder);
// Creates the folder and its missing parents (0777 before the umask).
IoResult<void> create_folders(const std::filesystem::path& folder);

// Moves `from` to `to` only while `to` is free: a hard link, then the old name removed. On a
// file system without hard links, a rename after checking that `to` does not exist.
IoResult<void> move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

bool is_not_found(const IoError& error);
bool is_already_exists(const IoError& error);

}  // namespace vyn::store
