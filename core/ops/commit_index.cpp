#include "core/ops/commit_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/ops/commit.h"
#include "core/owner_gone.h"

namespace vyn::ops::commit {
namespace {

namespace fs = std::filesystem;

std::error_code last_error() { return {errno, std::generic_category()}; }

// The pid in a name "vyn-commit-{pid}-...", as its digits.
std::string_view owner_pid(std::string_view name) {
  if (!name.starts_with(kLockOwner)) return {};
  name.remove_prefix(kLockOwner.size());
  return name.substr(0, name.find('-'));
}

// A lock that a commit of a process that no longer runs left. git writes an index into the
// locks it holds, which never starts with these bytes.
void remove_left_lock(const fs::path& lock) {
  const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  char head[64];
  const ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  if (n <= 0) return;
  const std::string_view text(head, static_cast<std::size_t>(n));
  if (owner_gone(owner_pid(text.substr(0, text.find('\n'))))) ::unlink(lock.c_str());
}

void remove_left_in(const fs::path& folder) {
  remove_left_lock(folder / "index.lock");
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (!owner_gone(owner_pid(name))) continue;
    std::error_code ignored;
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) fs::remove_all(it->path(), ignored);
  }
}

std::error_code write_and_close(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::error_code error = last_error();
      ::close(fd);
      return error;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) return last_error();
  return {};
}

}  // namespace

std::error_code copy_index(const fs::path& from, const fs::path& to) {
  struct stat st;
  if (::stat(from.c_str(), &st) != 0) return last_error();
  std::error_code error;
  if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, error)) return error;
  // git trusts an entry's file facts only when the file is older than the index that holds
  // them (a file changed in the same instant is read again): the copy keeps the index's time.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0) return last_error();
  return {};
}

std::error_code write_whole(const fs::path& path, std::string_view bytes, int flags) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666);
  if (fd < 0) return last_error();
  return write_and_close(fd, bytes);
}

Result<std::optional<RealIndex>> RealIndex::take(fs::path index, std::string_view owner) {
  fs::path lock = index;
  lock += ".lock";
  const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return std::optional<RealIndex>{};
    return fail(io_error(lock, last_error()));
  }
  // From here the lock is ours, and given up on every way out.
  RealIndex held(std::move(index), lock);
  if (auto error = write_and_close(fd, owner)) return fail(io_error(lock, error));
  return std::optional<RealIndex>(std::move(held));
}

RealIndex::RealIndex(RealIndex&& other) noexcept
    : index_(std::move(other.index_)),
      lock_(std::move(other.lock_)),
      before_(std::move(other.before_)),
      had_index_(other.had_index_),
      replaced_(other.replaced_),
      kept_(other.kept_) {
  other.lock_.clear();
}

RealIndex::~RealIndex() {
  if (lock_.empty()) return;
  if (replaced_ && !kept_) {
    if (had_index_ && before_) {
      ::rename(before_->c_str(), index_.c_str());
    } else if (!had_index_) {
      ::unlink(index_.c_str());
    }
  }
  ::unlink(lock_.c_str());
}

Result<void> RealIndex::copy_to(const fs::path& next, const fs::path& before) {
  if (::link(index_.c_str(), before.c_str()) != 0) {
    if (errno == ENOENT) return {};
    // A file system without second names: a copy keeps the old index as well.
    if (auto error = copy_index(index_, before)) return fail(io_error(before, error));
  }
  had_index_ = true;
  before_ = before;
  if (auto error = copy_index(index_, next)) return fail(io_error(next, error));
  return {};
}

Result<void> RealIndex::replace_with(const fs::path& next) {
  if (::rename(next.c_str(), index_.c_str()) != 0) return fail(io_error(index_, last_error()));
  replaced_ = true;
  return {};
}

void remove_left_behind(const fs::path& common_dir) {
  remove_left_in(common_dir);
  std::error_code ec;
  for (fs::directory_iterator it(common_dir / "worktrees", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code ignored;
    if (it->is_directory(ignored)) remove_left_in(it->path());
  }
}

}  // namespace vyn::ops::commit
