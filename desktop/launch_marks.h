// Timing marks of one launch, from the process's start to the first rows drawn, for finding
// where the time of a launch goes. Each mark keeps its first time only. When the environment
// variable VYN_LAUNCH_MARKS is set, the marks are printed to standard output as one JSON line
// (milliseconds since the process started) once the page reports its first rows.
// Safe to call from any thread; a mark takes a mutex briefly.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace vyn::desktop::launch_marks {

inline constexpr std::string_view kProcessStart = "processStart";
inline constexpr std::string_view kWindowMapped = "windowMapped";
inline constexpr std::string_view kPageLoaded = "pageLoaded";
inline constexpr std::string_view kCoreCreated = "coreCreated";
inline constexpr std::string_view kLoginPathFound = "loginPathFound";
inline constexpr std::string_view kFirstCallAnswered = "firstCallAnswered";
inline constexpr std::string_view kOpenAnswered = "openAnswered";
inline constexpr std::string_view kFirstRowsAsked = "firstRowsAsked";
inline constexpr std::string_view kFirstRowsAnswered = "firstRowsAnswered";
inline constexpr std::string_view kFirstRowsEmitted = "firstSnapshotWithRowsEmitted";
inline constexpr std::string_view kFirstRowsDelivered = "firstSnapshotWithRowsDelivered";
inline constexpr std::string_view kFirstRowsDrawn = "firstRowsDrawn";

// Records `name` now, unless it was recorded before. Recording kFirstRowsDrawn prints the line
// when printing is on.
void mark(std::string_view name);

// The marks so far: {name: milliseconds since the process started}.
nlohmann::json snapshot();

// A "repo-changed" payload that carries rows.
bool has_rows(std::string_view event, const nlohmann::json& payload);

}  // namespace vyn::desktop::launch_marks
