// Values that git's rev-parse prints one per line (paths, flags), read so that a line feed
// inside a path cannot shift the values after it. Holds no state; safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/git/runner.h"

namespace vyn::git::rev_parse {

// The outcome of asking rev-parse for several values in one folder.
struct Answer {
  // The first run, with all options together: its exit status, output and error text.
  GitOutput output;
  // On exit status 0, each option's value in the options' order, as git's bytes without the
  // line feed that ends it; none when git's output had an unexpected shape.
  std::optional<std::vector<std::string>> values;
};

// Runs "rev-parse" with `options` (each printing one value line, such as "--git-dir" or
// "--git-path NAME" given as two words) in `cwd`. Output with more line feeds than values
// means a value holds one: then each option is asked again in a run of its own, whose whole
// output, its final line feed removed, is the value. An error only when git cannot be run.
Result<Answer> ask(const GitRunner& runner, const std::filesystem::path& cwd,
                   const std::vector<std::vector<std::string>>& options,
                   std::stop_token cancel = {});

// The values of ask() when git was content and the output had the expected shape: one line
// feed-ended value per option.
std::optional<std::vector<std::string>> split_values(std::string_view out, std::size_t count);

}  // namespace vyn::git::rev_parse
