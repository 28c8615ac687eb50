/*
 * Serves the built page's files from a folder: find turns a request path into a relative path,
 * falling back to index.html when the last part has no dot, resolves both the root and that path
 * with canonical, and opens the file only when it lies strictly inside the resolved root. bytes_of
 * checks that the open descriptor is a regular file. It returns the stored body when the device,
 * inode, size and modification time all match the last read of that resolved path; otherwise it
 * reads the file with read_all and records the new body under the mutex. media_type_of picks the
 * reply's media type from the lowercased extension.
 */
#include "devserver/assets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vyn::devserver {
namespace {

struct Known {
  std::string_view extension;
  std::string_view type;
};

// Looked up by exact match against the lowercased extension; an extension not listed falls to
// application/octet-stream in media_type_of.
constexpr Known kTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
};

bool inside(const std::filesystem::path& file, const std::filesystem::path& folder) {
  auto f = file.begin();
  for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
    if (f == file.end() || *f != *d) return false;
  }
  return f != file.end();
}

// Reads all of `fd`; none when a read fails.
std::optional<std::string> read_all(int fd, std::size_t expected) {
  std::string body;
  body.reserve(expected);
  // The loop reads until end of file, so a file that grew after fstat is still read whole;
  // expected only sizes the reservation, and EINTR retries the read.
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) return body;
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    body.append(buffer, static_cast<std::size_t>(got));
  }
}

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

std::string media_type_of(std::string_view file_name) {
  // rfind takes the last dot, so app.min.js gives .js; a name with no dot gets the default.
  const std::size_t dot = file_name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(file_name.substr(dot));
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& known : kTypes) {
      if (known.extension == ext) return std::string(known.type);
    }
  }
  return "application/octet-stream";
}

std::optional<Asset> AssetFolder::find(std::string_view path) {
  // A path that does not start with a slash, such as the empty path, gets no answer, and neither
  // does one holding a NUL byte.
  if (!path.starts_with('/') || path.find('\0') != std::string_view::npos) return std::nullopt;
  std::filesystem::path relative;
  std::string_view last;
  std::string_view rest = path.substr(1);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // Empty parts from doubled or trailing slashes are skipped, as is '.'; '..' or a backslash in
    // any part refuses the whole path rather than being resolved. Example: /a//./b.js becomes
    // a/b.js, with last part b.js.
    if (part.empty() || part == ".") continue;
    if (part == ".." || part.find('\\') != std::string_view::npos) return std::nullopt;
    relative /= std::string(part);
    last = part;
  }
  // A path with no file extension is one of the page's own routes: the page answers it.
  if (last.empty() || last.find('.') == std::string_view::npos) relative = "index.html";
  // A file counts only when its path, every link resolved, lies inside the folder resolved: a
  // link in the page's folder must not lend out the rest of the disk.
  std::error_code ec;
  // Both paths are resolved on every request, so a link or root changed on disk takes effect at
  // once; a missing file makes canonical fail and gets none.
  const auto real_root = std::filesystem::canonical(root_, ec);
  if (ec) return std::nullopt;
  const auto real_file = std::filesystem::canonical(real_root / relative, ec);
  if (ec || !inside(real_file, real_root)) return std::nullopt;
  // The resolved path holds no link, so none may stand at its end by the time it is opened.
  const int fd = ::open(real_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  // bytes_of runs fstat on this same descriptor, so the file checked is the file opened; the
  // descriptor is closed whatever bytes_of returns.
  auto body = bytes_of(fd, real_file);
  ::close(fd);
  if (!body) return std::nullopt;
  // The type comes from the relative path after the fallback, so a route answered with index.html
  // is sent as text/html.
  return Asset{std::move(*body), media_type_of(relative.filename().string())};
}

std::optional<std::shared_ptr<const std::string>> AssetFolder::bytes_of(int fd, const std::filesystem::path& real_path) {
  struct stat st;
  // open succeeds on a folder, and this check is what refuses it.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  {
    std::lock_guard lock(mutex_);
    // The stored body is reused only when all four identity fields match; a rebuilt file with
    // another inode, size or time is read again. The lock is dropped before the read, so a slow
    // read holds up no other request.
    auto known = reads_.find(real_path);
    if (known != reads_.end() && known->second.device == st.st_dev && known->second.inode == st.st_ino &&
        known->second.size == st.st_size && same_time(known->second.modified, st.st_mtim)) {
      return known->second.body;
    }
  }
  auto bytes = read_all(fd, static_cast<std::size_t>(st.st_size));
  if (!bytes) return std::nullopt;
  auto body = std::make_shared<const std::string>(std::move(*bytes));
  // Two requests that both miss read the file twice; the later assignment replaces the earlier,
  // and each returns its own body.
  std::lock_guard lock(mutex_);
  reads_[real_path] = Read{st.st_dev, st.st_ino, st.st_size, st.st_mtim, body};
  return body;
}

}  // namespace vyn::devserver
