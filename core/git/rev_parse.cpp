#include "core/git/rev_parse.h"

#include <algorithm>

#include "core/text.h"

namespace vyn::git::rev_parse {
namespace fs = std::filesystem;

std::optional<std::vector<std::string>> split_values(std::string_view out, std::size_t count) {
  if (static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')) != count ||
      (count > 0 && !out.ends_with('\n'))) {
    return std::nullopt;
  }
  std::vector<std::string> values;
  if (count == 0) return values;
  values.reserve(count);
  // Split, not read as lines: a value (a folder's name) may end with a carriage return.
  out.remove_suffix(1);
  for (const std::string_view value : text::split(out, '\n')) values.emplace_back(value);
  return values;
}

Result<Answer> ask(const GitRunner& runner, const fs::path& cwd,
                   const std::vector<std::vector<std::string>>& options, std::stop_token cancel) {
  std::vector<std::string> args = {"rev-parse"};
  for (const auto& option : options) args.insert(args.end(), option.begin(), option.end());
  auto first = runner.run(cwd, args, false, cancel);
  if (!first) return fail(std::move(first.error()));
  Answer answer{std::move(*first), std::nullopt};
  if (answer.output.code != 0) return answer;
  answer.values = split_values(answer.output.out, options.size());
  if (answer.values) return answer;
  // Fewer line feeds than values is no output of ours to guess at; more means a value holds
  // one, and asking for each alone tells where every value ends.
  if (static_cast<std::size_t>(std::count(answer.output.out.begin(), answer.output.out.end(),
                                          '\n')) < options.size()) {
    return answer;
  }
  std::vector<std::string> values;
  for (const auto& option : options) {
    std::vector<std::string> one = {"rev-parse"};
    one.insert(one.end(), option.begin(), option.end());
    auto alone = runner.run(cwd, one, false, cancel);
    if (!alone) return fail(std::move(alone.error()));
    if (alone->code != 0 || !alone->out.ends_with('\n')) return answer;
    alone->out.pop_back();
    values.push_back(std::move(alone->out));
  }
  answer.values = std::move(values);
  return answer;
}

}  // namespace vyn::git::rev_parse
