/*
 * Decides which program runs for an open request. A set editor command that has at least one word
 * wins: the target path, or the worktree root, is added as its last argument, and it runs in the
 * root. Otherwise the platform's own opener runs from /. Only a regular file is opened as a file.
 * Asking for the root opens the folder. Any other target also opens the folder, and the plan
 * carries a notice.
 */
#include "core/editor/plan.h"

#include <sys/stat.h>

#include "core/editor/command_words.h"
#include "core/editor/text_editor.h"
#include "core/utf8.h"

namespace vyn::editor {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFolderInsteadNotice =
    "No editor command is set, so the worktree folder was opened instead of the file: the "
    "system's default application for a file from a repository could run it. Set an editor "
    "command in Settings to open files.";

std::string text_of(const fs::path& path) { return utf8::lossy(path.native()); }

bool same_path(const fs::path& a, const fs::path& b) {
  // Paths match as given, after lexical normalisation, or with a trailing slash added, so /r, /r/
  // and /r/. all name the root. Links are not followed.
  return a == b || a.lexically_normal() == b.lexically_normal() ||
         fs::path(a.native() + "/").lexically_normal() == fs::path(b.native() + "/").lexically_normal();
}

}  // namespace

TargetKind kind_of(const fs::path& path) {
  struct stat st;
  // stat follows links, so a link to a regular file is a file; a missing path is other.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? TargetKind::file : TargetKind::other;
}

Result<LaunchPlan> launch_plan(std::string_view platform, const std::optional<std::string>& command,
                               const fs::path& root, const std::optional<Target>& target) {
  if (command) {
    auto words = split_command(*command);
    if (!words) return std::unexpected(std::move(words.error()));
    // A command of nothing but spaces gives no words and falls through to the default openers.
    if (!words->empty()) {
      LaunchPlan plan;
      plan.argv = std::move(*words);
      plan.argv.push_back(text_of(target ? target->path : root));
      plan.folder = text_of(root);
      return plan;
    }
  }

  std::optional<Target> what = target;
  // A target that is the root itself is treated as no target: the folder opens and no notice is
  // set.
  if (what && same_path(what->path, root)) what.reset();
  const bool macos = platform == "macos";
  LaunchPlan plan;
  plan.folder = "/";
  auto open_folder = [&] {
    plan.argv = macos ? std::vector<std::string>{"/usr/bin/open", text_of(root)}
                      : std::vector<std::string>{"gio", "open", text_of(root)};
  };
  if (!what) {
    open_folder();
  } else if (what->kind == TargetKind::file) {
    if (macos) {
      // -t opens the file in the default text editor rather than in the file's own application.
      plan.argv = {"/usr/bin/open", "-t", text_of(what->path)};
    } else {
      // Only the text editor, never the file's own handler: a script or a desktop entry from
      // a repository must not run because the user wanted to look at it.
      const auto editor = default_text_editor();
      if (!editor) {
        return fail(ErrorCode::io,
                    "No default text editor was found, so nothing was opened. Set an editor "
                    "command in Settings to open files.");
      }
      plan.argv = {"gio", "launch", text_of(*editor), text_of(what->path)};
    }
  } else {
    // A directory or any other target that is not a regular file opens the whole worktree folder
    // instead.
    open_folder();
    plan.notice = std::string(kFolderInsteadNotice);
  }
  return plan;
}

}  // namespace vyn::editor
