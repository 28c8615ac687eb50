#include "core/ops/failure_line.h"

#include <algorithm>
#include <vector>

#include "core/git/runner.h"
#include "core/text.h"

namespace vyn::ops::explain {
namespace {

using text::trim;

// git's own progress lines (its own and the remote's), and the header that names the remote.
bool is_progress(std::string_view line) {
  if (line.starts_with("remote:")) line = trim(line.substr(7));
  static constexpr std::string_view kProgress[] = {
      "Enumerating objects", "Counting objects", "Compressing objects", "Writing objects",
      "Receiving objects",   "Resolving deltas", "Unpacking objects",   "Delta compression",
      "Total ",              "To ",              "From "};
  return std::any_of(std::begin(kProgress), std::end(kProgress),
                     [line](std::string_view p) { return line.starts_with(p); });
}

bool is_error(std::string_view line) {
  return line.starts_with("error:") || line.starts_with("fatal:");
}

// A line is the rest of the sentence before it when that sentence has not ended and the line
// goes on in lower case, unindented (indented lines list files or commands) and without a
// "word:" of its own ("hint:", "error:", "remote:" start new messages).
bool continues(std::string_view sentence, std::string_view raw) {
  if (sentence.empty() || raw.empty() || raw.front() == ' ' || raw.front() == '\t') return false;
  if (std::string_view(".!?:").find(sentence.back()) != std::string_view::npos) return false;
  const std::string_view line = trim(raw);
  if (line.empty() || line.front() < 'a' || line.front() > 'z') return false;
  const std::string_view word = line.substr(0, line.find(' '));
  return !word.ends_with(':');
}

// git wraps at about 80 columns: a message runs over a few lines at most.
constexpr std::size_t kMaxWrappedLines = 4;

// The trimmed line at `at`, with the lines that continue its sentence joined on by one space.
std::string whole_message(const std::vector<std::string_view>& lines, std::size_t at) {
  std::string message(trim(lines[at]));
  for (std::size_t next = at + 1; next < lines.size() && next <= at + kMaxWrappedLines; ++next) {
    if (!continues(message, lines[next])) break;
    message += ' ';
    message += trim(lines[next]);
  }
  return message;
}

template <class Wanted>
std::optional<std::size_t> first_line(const std::vector<std::string_view>& lines, Wanted wanted) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = trim(lines[i]);
    if (!line.empty() && wanted(line)) return i;
  }
  return std::nullopt;
}

}  // namespace

std::string failure_message(const std::vector<std::string>& args, int code,
                            std::string_view detail) {
  if (auto line = failure_line(detail)) return std::move(*line);
  return git::git_failed(args, code, detail).message;
}

std::optional<std::string> error_line(std::string_view text) {
  const auto lines = text::lines(text);
  if (auto at = first_line(lines, is_error)) return whole_message(lines, *at);
  return std::nullopt;
}

std::optional<std::string> failure_line(std::string_view text) {
  const auto lines = text::lines(text);
  if (auto at = first_line(lines, [](std::string_view l) {
        return l.starts_with("! [remote rejected]") || l.starts_with("! [rejected]");
      })) {
    return std::string(trim(lines[*at]));
  }
  if (auto at = first_line(lines, is_error)) return whole_message(lines, *at);
  if (auto at = first_line(lines, [](std::string_view l) {
        return l.starts_with("remote:") && !trim(l.substr(7)).empty() && !is_progress(l);
      })) {
    return std::string(trim(lines[*at]));
  }
  if (auto at = first_line(lines, [](std::string_view l) { return !is_progress(l); })) {
    return whole_message(lines, *at);
  }
  return std::nullopt;
}

}  // namespace vyn::ops::explain
