#include "core/git/stash.h"

#include <algorithm>
#include <array>

#include "core/git/log.h"
#include "core/git/object_id.h"
#include "core/git/runner.h"
#include "core/text.h"
#include "core/utf8.h"

namespace vyn::git::stash {
namespace fs = std::filesystem;

namespace {

using text::is_space;
using text::trim;

constexpr std::string_view kSelectorPrefix = "stash@{";
// Every field ends in NUL (the last by the NUL that "-z" puts after every record): git prints
// no field with a NUL in it, so a stash's own text can never end a field or a record early.
constexpr std::size_t kFields = 8;

std::optional<StashEntry> parse_record(const std::array<std::string_view, kFields>& fields) {
  StashEntry entry;
  if (!is_object_id(fields[0])) return std::nullopt;
  entry.hash = fields[0];

  std::vector<std::string_view> parents;
  std::string_view list = fields[1];
  while (true) {
    while (!list.empty() && is_space(list.front())) list.remove_prefix(1);
    if (list.empty()) break;
    std::size_t n = 0;
    while (n < list.size() && !is_space(list[n])) ++n;
    if (!is_object_id(list.substr(0, n))) return std::nullopt;
    parents.push_back(list.substr(0, n));
    list.remove_prefix(n);
  }
  if (parents.empty()) return std::nullopt;
  entry.first_parent = parents[0];
  if (parents.size() > 1) entry.second_parent = std::string(parents[1]);
  if (parents.size() > 2) entry.third_parent = std::string(parents[2]);

  if (!fields[2].starts_with(kSelectorPrefix)) return std::nullopt;
  entry.selector = utf8::lossy(fields[2]);
  entry.author_name = utf8::lossy(fields[3]);
  entry.author_email = utf8::lossy(fields[4]);
  entry.author_time = log::parse_int(trim(fields[5])).value_or(0);
  entry.commit_time = log::parse_int(trim(fields[6])).value_or(0);
  std::string_view subject = fields[7];
  if (subject.ends_with('\n')) subject.remove_suffix(1);
  entry.subject = utf8::lossy(subject);
  return entry;
}

}  // namespace

std::vector<std::string> list_args() {
  // The core reads UTF-8 whatever output encoding the repository configures.
  return {"stash", "list", "--encoding=UTF-8", "-z",
          "--format=%H%x00%P%x00%gd%x00%an%x00%ae%x00%at%x00%ct%x00%s"};
}

std::vector<StashEntry> parse_stashes(std::string_view out) {
  std::vector<StashEntry> entries;
  std::array<std::string_view, kFields> fields;
  std::size_t found = 0;
  for (std::size_t at; (at = out.find('\0')) != std::string_view::npos;) {
    fields[found++] = out.substr(0, at);
    out.remove_prefix(at + 1);
    if (found < kFields) continue;
    found = 0;
    if (auto entry = parse_record(fields)) entries.push_back(std::move(*entry));
  }
  // An unterminated last record is dropped.
  return entries;
}

Result<std::vector<StashEntry>> list(const GitRunner& runner, const fs::path& cwd,
                                     std::stop_token cancel) {
  auto output = runner.run_checked(cwd, list_args(), false, cancel);
  if (!output) return fail(std::move(output.error()));
  return parse_stashes(output->out);
}

}  // namespace vyn::git::stash
