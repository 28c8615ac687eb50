// The lists of files that git's failures name, read from the output text and worded for a
// sentence. Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyn::ops::explain {

// "some files"; "a"; "a and b"; "a, b and c"; beyond ten names "…, j and 5 more".
std::string file_list(const std::vector<std::string>& names);

// (operation, names) from git's list of files that an operation would overwrite, announced by
// a line holding `phrase` and given on the indented lines below it; none without such a line.
std::optional<std::pair<std::string, std::string>> overwritten_files(std::string_view text,
                                                                     std::string_view phrase);

// The files of git's "CONFLICT (" lines: their list, or "{n} files" when a line names none
// (a rename or delete conflict); none without such lines.
std::optional<std::string> conflicted_files(std::string_view text);

}  // namespace vyn::ops::explain
