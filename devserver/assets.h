// The built page, served from a folder: the file a request path names, with its media type,
// or the page itself for paths that name no file (the page's own routes). Looks at the disk on
// every request, so a rebuilt page is served without a restart; a file's bytes are read once
// while it stays the same file and are shared by every reply that sends them, so a thousand
// slow readers of the script bundle hold one copy of it. Safe to share between threads.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vyn::devserver {

struct Asset {
  std::shared_ptr<const std::string> body;
  std::string media_type;
};

// The media type for a file name's extension.
std::string media_type_of(std::string_view file_name);

// The answer for GET `path`: the named file inside `root`; index.html for "/" and for a path
// whose last part has no extension; none for a missing file, a folder or a path that would
// leave `root`, also through a link: a file counts only when its resolved path lies inside
// `root` resolved.
class AssetFolder {
 public:
  explicit AssetFolder(std::filesystem::path root) : root_(std::move(root)) {}

  std::optional<Asset> find(std::string_view path);
  const std::filesystem::path& root() const { return root_; }

 private:
  // A file as last read, known by its identity on the disk: any change gives another.
  struct Read {
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified;
    std::shared_ptr<const std::string> body;
  };

  // The bytes of the open regular file `fd` at `real_path`, from the last read when the file is
  // still the same.
  std::optional<std::shared_ptr<const std::string>> bytes_of(int fd, const std::filesystem::path& real_path);

  const std::filesystem::path root_;
  std::mutex mutex_;
  std::map<std::filesystem::path, Read> reads_;  // under mutex_
};

}  // namespace vyn::devserver
