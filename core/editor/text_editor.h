// The desktop's default text editor: the application the user's MIME associations name for
// text/plain, found by the freedesktop rules (mimeapps.list defaults, then the installed
// applications' caches). Reads the environment and a few small files; no shared state.
#pragma once

#include <filesystem>
#include <optional>

namespace vyn::editor {

// The desktop entry file of the default text/plain application, when one is installed.
std::optional<std::filesystem::path> default_text_editor();

}  // namespace vyn::editor
