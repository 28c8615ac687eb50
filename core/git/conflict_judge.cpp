/*
 * Decides for each conflicted file whether it still holds conflict-marker lines.
 * read_conflict_attrs runs git check-attr in batches for each path's marker size and merge
 * setting; judge_files resolves each path under the canonical root, lstats it, and looks in the
 * shared JudgeCache by a key of size, inode, mtime and marker size, charging the file's size to
 * the byte budget and reading it only on a miss. A file containing a NUL byte is cached as
 * undecided; one too large, outside the root, not regular or over budget stays undecided uncached.
 * The cache is never freed and is cleared whole at its limit.
 */
#include "core/git/conflict_judge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/git/runner.h"
#include "core/text.h"

namespace vyn::git::progress {
namespace fs = std::filesystem;

namespace {

// True when every component of `root` starts `path`.
bool starts_with_components(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  // Walks both paths component by component; a root longer than the path fails on the end check,
  // e.g. root /a/b against /a fails at b.
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    // A trailing separator shows up as an empty last component; it says nothing.
    if (r->empty() && std::next(r) == root.end()) break;
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

FileKey key_of(const struct stat& st, std::uint32_t marker_size) {
  FileKey key;
  key.size = static_cast<std::uint64_t>(st.st_size);
  key.inode = static_cast<std::uint64_t>(st.st_ino);
  key.marker_size = marker_size;
  key.modified = FileKey::Time{static_cast<std::int64_t>(st.st_mtim.tv_sec),
                               static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
  return key;
}

// The whole regular file at `path`, which must still be the file `expected` describes (the
// file may be swapped for a link or another file after it was looked at).
std::optional<std::string> read_regular(const fs::path& path, const struct stat& expected) {
  // O_NOFOLLOW refuses a link swapped into place and O_NONBLOCK keeps a FIFO swapped in from
  // blocking the open; fstat then requires the same regular file by inode and device.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_ino != expected.st_ino ||
      st.st_dev != expected.st_dev) {
    ::close(fd);
    return std::nullopt;
  }
  // Only what was charged to the budget is read; a file that grew meanwhile has a new key and
  // is read again next time.
  std::string content(static_cast<std::size_t>(expected.st_size), '\0');
  std::size_t filled = 0;
  while (filled < content.size()) {
    const ssize_t n = ::read(fd, content.data() + filled, content.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    // End of file before the expected size means the file shrank; the bytes read so far are kept.
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  content.resize(filled);
  return content;
}

// An unsigned decimal with an optional leading "+", no sign otherwise, no overflow.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // The overflow test comes before multiplying: value * 10 + digit fits only while value <= (max
    // - digit) / 10.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<ConflictState> JudgeCache::lookup(const std::string& path,
                                                const FileKey& key) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(path);
  if (found == entries_.end() || !(found->second.key == key)) return std::nullopt;
  return found->second.state;
}

void JudgeCache::store(std::string path, const FileKey& key, ConflictState state) {
  std::lock_guard lock(mutex_);
  // The whole map is cleared rather than one entry evicted; this also happens when the insert
  // would only replace an existing path.
  if (entries_.size() >= kJudgeCacheLimit) entries_.clear();
  entries_.insert_or_assign(std::move(path), Entry{key, state});
}

std::size_t JudgeCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

JudgeCache& judged() {
  // Never destroyed: a pool job may still use it while the process exits.
  static JudgeCache* cache = new JudgeCache();
  return *cache;
}

std::optional<fs::path> resolve_in_root(const fs::path& root, const fs::path& relative) {
  const fs::path joined = root / relative;
  const fs::path name = joined.filename();
  // Rejects a last component that is empty (a trailing separator), "." or "..", any of which could
  // name a directory or climb out once the parent is resolved.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const fs::path parent = joined.parent_path();
  if (parent.empty()) return std::nullopt;
  std::error_code error;
  const fs::path real_parent = fs::canonical(parent, error);
  // The parent is compared literally after its links are resolved, so root must be canonical
  // already; a link pointing out of the tree fails the prefix test.
  if (error || !starts_with_components(real_parent, root)) return std::nullopt;
  return real_parent / name;
}

bool has_marker_line(std::string_view content, std::uint32_t marker_size) {
  for (const std::string_view line : text::lines(content)) {
    // A line starting with any character other than < or > is skipped.
    if (line.empty() || (line.front() != '<' && line.front() != '>')) continue;
    const std::size_t run = line.find_first_not_of(line.front());
    // Example with marker_size 7: "<<<<<<< HEAD" has a run of 7 followed by a space, so it counts;
    // "<<<<<<<<" has length 8 and is skipped; "<<<<<<<" alone ends the line and counts.
    const std::size_t length = run == std::string_view::npos ? line.size() : run;
    if (length != marker_size) continue;
    if (run == std::string_view::npos || line[run] == ' ' || line[run] == '\t') return true;
  }
  return false;
}

std::vector<ConflictState> judge_files(const fs::path& root, const std::vector<JudgeItem>& items,
                                       std::uint64_t budget, JudgeCache& cache,
                                       std::stop_token cancel) {
  std::vector<ConflictState> states(items.size(), ConflictState::undecided);
  if (cancel.stop_requested()) return states;
  std::error_code error;
  const fs::path real_root = fs::canonical(root, error);
  if (error) return states;

  for (std::size_t i = 0; i < items.size() && !cancel.stop_requested(); ++i) {
    // Items with marker size 0 stay undecided without touching the disk.
    if (items[i].marker_size == kUnjudgedMarkerSize) continue;
    const auto file = resolve_in_root(real_root, items[i].path);
    if (!file) continue;
    struct stat st;
    // lstat rather than stat: the last component is not followed, so a link there is never judged.
    if (::lstat(file->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (static_cast<std::uint64_t>(st.st_size) > kMaxJudgedFileBytes) continue;

    const FileKey key = key_of(st, items[i].marker_size);
    // A cache hit costs no budget, so files already judged never crowd out new ones.
    if (auto known = cache.lookup(file->native(), key)) {
      states[i] = *known;
      continue;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // A file over the remaining budget is skipped, but later smaller ones may still fit; e.g.
    // budget 10 MB with files of 8, 5 and 2 MB reads the first and third.
    if (budget < size) continue;
    budget -= size;

    const auto content = read_regular(*file, st);
    if (!content) continue;
    ConflictState state = ConflictState::undecided;
    // Content with a NUL byte stays undecided, and that state is cached so the file is not reread
    // until its key changes.
    if (std::memchr(content->data(), '\0', content->size()) == nullptr) {
      state = has_marker_line(*content, items[i].marker_size) ? ConflictState::markers
                                                              : ConflictState::resolved;
    }
    cache.store(file->native(), key, state);
    states[i] = state;
  }
  return states;
}

Result<std::vector<std::optional<ConflictAttrs>>> read_conflict_attrs(
    const GitRunner& runner, const fs::path& cwd, const std::vector<std::string>& paths,
    std::stop_token cancel) {
  std::vector<std::optional<ConflictAttrs>> attrs(paths.size());
  for (std::size_t start = 0; start < paths.size(); start += kAttrBatch) {
    const std::size_t end = std::min(paths.size(), start + kAttrBatch);
    std::vector<std::string> args = {"check-attr", "-z", "merge", "conflict-marker-size", "--"};
    args.insert(args.end(), paths.begin() + static_cast<std::ptrdiff_t>(start),
                paths.begin() + static_cast<std::ptrdiff_t>(end));
    auto output = runner.run(cwd, args, false, cancel);
    if (!output) return fail(std::move(output.error()));
    // A non-zero exit leaves the whole batch without attributes; only a failure to run git aborts
    // the call.
    if (output->code != 0) continue;

    std::unordered_map<std::string_view, std::size_t> index;
    for (std::size_t i = start; i < end; ++i) {
      // Each path of a successful batch starts from the defaults, so an attribute missing from the
      // output keeps its default.
      attrs[i] = ConflictAttrs{};
      index.emplace(paths[i], i);
    }
    // NUL-separated triples: path, attribute, value.
    std::string_view rest = output->out;
    auto field = [&]() -> std::optional<std::string_view> {
      const std::size_t nul = rest.find('\0');
      if (nul == std::string_view::npos) return std::nullopt;
      std::string_view value = rest.substr(0, nul);
      rest.remove_prefix(nul + 1);
      return value;
    };
    while (true) {
      const auto path = field();
      const auto name = field();
      const auto value = field();
      if (!path || !name || !value) break;
      auto found = index.find(*path);
      if (found == index.end()) continue;
      ConflictAttrs& target = *attrs[found->second];
      if (*name == "conflict-marker-size") {
        const auto size = parse_unsigned(*value);
        // A size that does not parse, or is zero, falls back to 7; one above kMaxMarkerSize maps
        // to 0, which judge_files skips; e.g. "+12" gives 12 and "2000" gives 0.
        target.marker_size = !size || *size < 1   ? kDefaultMarkerSize
                             : *size > kMaxMarkerSize ? kUnjudgedMarkerSize
                                                      : static_cast<std::uint32_t>(*size);
      } else if (*name == "merge") {
        // Any value other than "binary" or "unset", including unspecified or a driver name, keeps
        // text merging on.
        target.text_merge = !(*value == "binary" || *value == "unset");
      }
    }
  }
  return attrs;
}

}  // namespace vyn::git::progress
