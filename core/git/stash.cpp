#include "core/git/stash.h"

#include <algorithm>
#include <array>

#include "core/git/log.h"
#include "core/git/runner.h"
#include "core/text.h"
#include "core/utf8.h"

namespace vyn::git::stash {
namespace fs = std::filesystem;

namespace {

using text::is_space;
using text::trim;
using text::is_hex_id;

constexpr std::string_view kSelectorPrefix = "stash@{";

std::optional<StashEntry> parse_record(std::string_view rec) {
  while (!rec.empty() && is_space(rec.front())) rec.remove_prefix(1);
  std::array<std::string_view, 8> fields;
  for (std::size_t i = 0; i < 7; ++i) {
    const std::size_t sep = rec.find('\x1f');
    if (sep == std::string_view::npos) return std::nullopt;
    fields[i] = rec.substr(0, sep);
    rec.remove_prefix(sep + 1);
  }
  fields[7] = rec;

  StashEntry entry;
  entry.hash = utf8::lossy(fields[0]);
  if (!is_hex_id(entry.hash)) return std::nullopt;

  std::vector<std::string_view> parents;
  std::string_view list = fields[1];
  while (true) {
    while (!list.empty() && is_space(list.front())) list.remove_prefix(1);
    if (list.empty()) break;
    std::size_t n = 0;
    while (n < list.size() && !is_space(list[n])) ++n;
    parents.push_back(list.substr(0, n));
    list.remove_prefix(n);
  }
  if (parents.empty() || !is_hex_id(parents[0])) return std::nullopt;
  entry.first_parent = utf8::lossy(parents[0]);
  if (parents.size() > 1) entry.second_parent = utf8::lossy(parents[1]);
  if (parents.size() > 2) entry.third_parent = utf8::lossy(parents[2]);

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
  return {"stash", "list", "-z", "--format=%H%x1f%P%x1f%gd%x1f%an%x1f%ae%x1f%at%x1f%ct%x1f%s"};
}

std::vector<StashEntry> parse_stashes(std::string_view out) {
  std::vector<StashEntry> entries;
  while (!out.empty()) {
    const std::size_t nul = out.find('\0');
    if (auto entry = parse_record(out.substr(0, nul))) entries.push_back(std::move(*entry));
    if (nul == std::string_view::npos) break;
    out.remove_prefix(nul + 1);
  }
  return entries;
}

Result<std::vector<StashEntry>> list(const GitRunner& runner, const fs::path& cwd,
                                     std::stop_token cancel) {
  auto output = runner.run_checked(cwd, list_args(), false, cancel);
  if (!output) return fail(std::move(output.error()));
  return parse_stashes(output->out);
}

}  // namespace vyn::git::stash
