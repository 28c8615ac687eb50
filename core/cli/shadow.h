// What the user's login shell runs for `vyn`, when that is not the application's launcher.
// Runs a login shell (blocking, bounded by a time limit); no shared state.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/git/child_set.h"

namespace vyn::cli {

// A login shell that reads slow start-up files must not hold the check up for long.
inline constexpr std::chrono::milliseconds kShadowCheckLimit{3000};

// "the program /x/vyn", "an alias for …", "a shell function", or what the shell says of a
// builtin; none when the shell fails, hangs, or runs the application's own launcher. The shell
// is one of `set`'s children.
std::optional<std::string> shadowed_by(const std::filesystem::path& shell,
                                       const std::shared_ptr<git::ChildSet>& set,
                                       std::chrono::milliseconds limit = kShadowCheckLimit);

// The decision on the shell's answer, the text between the markers.
std::optional<std::string> judge_shadow_answer(std::string_view answer);

}  // namespace vyn::cli
