/*
 * Builds the git command lines for one commit's details and parses their output. meta_args asks
 * git show for ten NUL-separated fields, with every ref and HEAD excluded from decorations so that
 * field is left for markers such as grafted; parse_meta validates the hashes and detects a shallow
 * boundary. files_args diffs the commit against its first parent, or with --root when it has none,
 * emitting raw and numstat records together, which parse_files pairs up by destination path. The
 * serialize overloads turn the results into JSON.
 */
#include "core/git/details.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

#include "core/git/log.h"
#include "core/git/object_id.h"
#include "core/json_util.h"
#include "core/text.h"
#include "core/utf8.h"

namespace vyn::git::details {
using nlohmann::json;

namespace {

using text::trim;

// Splits on runs of text::is_space and drops empty words; e.g. "  a  b " gives "a" and "b".
std::vector<std::string_view> ascii_words(std::string_view text) {
  std::vector<std::string_view> words;
  while (true) {
    while (!text.empty() && text::is_space(text.front())) text.remove_prefix(1);
    if (text.empty()) return words;
    std::size_t n = 0;
    while (n < text.size() && !text::is_space(text[n])) ++n;
    words.push_back(text.substr(0, n));
    text.remove_prefix(n);
  }
}

std::optional<ChangeStatus> status_of(char letter) {
  switch (letter) {
    case 'A': return ChangeStatus::added;
    case 'M': return ChangeStatus::modified;
    case 'D': return ChangeStatus::deleted;
    case 'R': return ChangeStatus::renamed;
    case 'C': return ChangeStatus::copied;
    case 'T': return ChangeStatus::type_changed;
    default: return std::nullopt;
  }
}

}  // namespace

char status_letter(ChangeStatus status) {
  // The enum's underlying value is used as the index into this table.
  constexpr std::array<char, 6> kLetters = {'A', 'M', 'D', 'R', 'C', 'T'};
  return kLetters[static_cast<std::size_t>(status)];
}

std::vector<std::string> meta_args(const std::string& commit) {
  return {"show",
          "-s",
          "--no-show-signature",
          // The core reads UTF-8 whatever output encoding the repository configures.
          "--encoding=UTF-8",
          "--no-ext-diff",
          "--no-textconv",
          "--decorate-refs-exclude=refs/*",
          "--decorate-refs-exclude=HEAD",
          "--format=%H%x00%P%x00%an%x00%ae%x00%at%x00%cn%x00%ce%x00%ct%x00%D%x00%B",
          commit,
          "--"};
}

std::vector<std::string> files_args(const CommitDetails& meta) {
  std::vector<std::string> args = {"diff-tree", "-r",          "-z",           "-M",
                                   "--raw",     "--numstat",   "--no-commit-id",
                                   "--no-ext-diff", "--no-textconv"};
  // Only the first parent is diffed against, so a merge commit lists its changes relative to that
  // parent; with no parent, --root compares against an empty tree.
  args.push_back(meta.parents.empty() ? std::string("--root") : meta.parents.front());
  args.push_back(meta.hash);
  return args;
}

std::optional<CommitDetails> parse_meta(std::string_view out) {
  std::array<std::string, 10> pieces;
  // Only the first nine fields are cut at a NUL; the tenth, the message, is the whole remaining
  // tail.
  for (std::size_t i = 0; i < 9; ++i) {
    const std::size_t nul = out.find('\0');
    if (nul == std::string_view::npos) return std::nullopt;
    pieces[i] = utf8::lossy(out.substr(0, nul));
    out.remove_prefix(nul + 1);
  }
  pieces[9] = utf8::lossy(out);

  CommitDetails d;
  d.hash = std::move(pieces[0]);
  // A hash or any parent that is not an object id makes the whole parse fail rather than yield
  // partial details.
  if (!is_object_id(d.hash)) return std::nullopt;
  for (std::string_view parent : ascii_words(pieces[1])) {
    if (!is_object_id(parent)) return std::nullopt;
    d.parents.emplace_back(parent);
  }
  d.author = std::move(pieces[2]);
  d.author_email = std::move(pieces[3]);
  d.author_time = log::parse_int(trim(pieces[4])).value_or(0);
  d.committer = std::move(pieces[5]);
  d.committer_email = std::move(pieces[6]);
  d.commit_time = log::parse_int(trim(pieces[7])).value_or(0);

  bool grafted = false;
  std::string_view decorations = pieces[8];
  while (true) {
    const std::size_t sep = decorations.find(", ");
    // Walks the comma-separated decorations for an entry "grafted"; e.g. "grafted" alone or "x,
    // grafted" both set the flag.
    if (trim(decorations.substr(0, sep)) == "grafted") {
      grafted = true;
      break;
    }
    if (sep == std::string_view::npos) break;
    decorations.remove_prefix(sep + 2);
  }
  // A grafted commit counts as the shallow boundary only when git shows it with no parents.
  d.shallow_boundary = grafted && d.parents.empty();

  d.message = std::move(pieces[9]);
  // Only trailing whitespace is removed, in place; leading text and inner blank lines stay.
  d.message.resize(text::trim_end(d.message).size());
  return d;
}

std::optional<std::uint32_t> parse_count(std::string_view text) { return text::parse_u32(text); }

std::vector<FileChange> parse_files(std::string_view out) {
  std::vector<std::string_view> fields;
  // Splits the -z output into fields; a trailing NUL adds no empty field because the loop stops on
  // an empty remainder.
  while (!out.empty()) {
    const std::size_t nul = out.find('\0');
    fields.push_back(out.substr(0, nul));
    if (nul == std::string_view::npos) break;
    out.remove_prefix(nul + 1);
  }

  using Counts = std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>>;
  std::vector<FileChange> changes;
  std::unordered_map<std::string, Counts> counts;
  const std::size_t n = fields.size();
  auto path_at = [&](std::size_t i) -> std::optional<std::string_view> {
    if (i >= n || fields[i].empty()) return std::nullopt;
    return fields[i];
  };

  std::size_t i = 0;
  while (i < n) {
    const std::string_view field = fields[i];
    // A raw record starts with ":" and holds modes, ids and status in one field, with its paths in
    // the next one or two; the status is the first character of the last word, so "R100" means
    // renamed.
    if (field.starts_with(':')) {
      const std::string raw = utf8::lossy(field.substr(1));
      const auto words = ascii_words(raw);
      const char letter = words.empty() ? '\0' : words.back().front();
      const auto status = status_of(letter);
      if (!status) {
        i += 2;  // an unknown change, with its one path
        continue;
      }
      FileChange change;
      change.status = *status;
      if (*status == ChangeStatus::renamed || *status == ChangeStatus::copied) {
        const auto from = path_at(i + 1);
        const auto to = path_at(i + 2);
        // A record cut short ends parsing; the changes found so far are kept.
        if (!from || !to) break;
        change.old_path = utf8::lossy(*from);
        change.path = utf8::lossy(*to);
        i += 3;
      } else {
        const auto path = path_at(i + 1);
        if (!path) break;
        change.path = utf8::lossy(*path);
        i += 2;
      }
      changes.push_back(std::move(change));
      continue;
    }

    // A numstat record is "added<TAB>deleted<TAB>path", or has an empty path when it is a rename
    // or copy whose two paths follow as separate fields.
    const std::size_t tab1 = field.find('\t');
    const std::size_t tab2 = tab1 == std::string_view::npos ? tab1 : field.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos) {
      ++i;
      continue;
    }
    // Counts that text::parse_u32 rejects stay absent.
    const Counts value{parse_count(field.substr(0, tab1)),
                       parse_count(field.substr(tab1 + 1, tab2 - tab1 - 1))};
    const std::string_view rest = field.substr(tab2 + 1);
    if (!rest.empty()) {
      counts[utf8::lossy(rest)] = value;
      ++i;
    } else {
      // A rename or copy: the source and destination follow; the destination is the key.
      if (i + 2 >= n) break;
      counts[utf8::lossy(fields[i + 2])] = value;
      i += 3;
    }
  }

  // Counts are attached by destination path only after all records are read, since the numstat
  // records follow the raw ones; a path without a numstat record keeps null counts.
  for (auto& change : changes) {
    const auto found = counts.find(change.path);
    if (found == counts.end()) continue;
    change.additions = found->second.first;
    change.deletions = found->second.second;
  }
  return changes;
}

json serialize(const FileChange& change) {
  return json{{"additions", or_null(change.additions)},
              {"deletions", or_null(change.deletions)},
              {"oldPath", or_null(change.old_path)},
              {"path", change.path},
              {"status", std::string(1, status_letter(change.status))}};
}

json serialize(const CommitDetails& details) {
  json files = json::array();
  for (const auto& change : details.files) files.push_back(serialize(change));
  return json{{"author", details.author},
              {"authorEmail", details.author_email},
              {"authorTime", details.author_time},
              {"commitTime", details.commit_time},
              {"committer", details.committer},
              {"committerEmail", details.committer_email},
              {"files", std::move(files)},
              {"hash", details.hash},
              {"message", details.message},
              {"parents", details.parents},
              {"shallowBoundary", details.shallow_boundary}};
}

}  // namespace vyn::git::details
