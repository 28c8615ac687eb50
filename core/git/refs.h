// Readers of a repository's refs (branches, remote-tracking branches, tags, with their upstream
// state), of where HEAD stands and of the remotes' names. The readers hold no state between calls
// and the parsers are pure; all are safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/git/head_info.h"

namespace vyn::git {
class GitRunner;
}

namespace vyn::git::refs {

// Declaration order is the kind's number (branch 0, remote branch 1, tag 2).
enum class RefKind : std::uint8_t { branch, remote_branch, tag };

// One branch, remote-tracking branch or tag.
struct RefRecord {
  std::string name;    // short name: main, origin/main, release-1
  std::string commit;  // the commit the ref leads to (an annotated tag: the tagged commit)
  std::optional<std::string> upstream;  // short name of the upstream; absent when none
  std::uint32_t ahead = 0;   // commits on the branch, not on its upstream
  std::uint32_t behind = 0;  // commits on the upstream, not on the branch
  RefKind kind = RefKind::branch;

  bool operator==(const RefRecord&) const = default;
};

// The for-each-ref arguments read_refs() runs.
std::vector<std::string> refs_args();

// Every branch, remote-tracking branch and tag, in git's order (sorted by ref name). A tag of a
// tag is listed with the commit it finally leads to.
Result<std::vector<RefRecord>> read_refs(const GitRunner& runner,
                                         const std::filesystem::path& cwd,
                                         std::stop_token cancel = {});
// Where HEAD stands: the branch it names (absent when detached), the commit (absent when unborn).
Result<HeadInfo> head(const GitRunner& runner, const std::filesystem::path& cwd,
                      std::stop_token cancel = {});
// The two HEAD queries run together; head() is this.
Result<HeadInfo> join_head(const GitRunner& runner, const std::filesystem::path& cwd,
                           std::stop_token cancel = {});
// The remotes' names, in git's order.
Result<std::vector<std::string>> remotes(const GitRunner& runner,
                                         const std::filesystem::path& cwd,
                                         std::stop_token cancel = {});

// One NUL-separated line of the refs output; nothing for a line that is not a listed ref, nor
// for a tag whose first dereference is another tag (read_refs asks git where those lead).
std::optional<RefRecord> parse_ref_line(std::string_view line);
// git's tracking text ("[ahead 2, behind 1]", "[gone]", "") as (ahead, behind).
std::pair<std::uint32_t, std::uint32_t> parse_track(std::string_view text);
// The name without a leading refs/heads/ or refs/remotes/.
std::string_view short_name(std::string_view ref);
// The text, or nothing when it is empty.
std::optional<std::string> non_empty(std::string_view text);

}  // namespace vyn::git::refs
