/*
 * Builds the text of the `vyn` shell launcher by filling the placeholders of a fixed sh template.
 * launcher_script puts the version, as given, wherever @VYN_VERSION@ appears, which includes the
 * second line, so that line becomes kMarkerText followed by the version. It puts the program path,
 * quoted for sh, in place of @VYN_APP@. When run, the script finds the physical folder for its
 * argument and asks git for that repository's top folder. It then starts the app, or VYN_APP_BIN
 * when that is set, detached with that top folder.
 */
#include "core/cli/script.h"

#include "core/utf8.h"

namespace vyn::cli {
namespace {

// Every command substitution appends "x" and strips it and one newline afterwards, so that
// folder names ending in newlines survive.
constexpr std::string_view kTemplate = R"SCRIPT(#!/bin/sh
# vyn launcher, installed by vyn @VYN_VERSION@
#
# vyn [path] opens the git repository that holds path (default: the current folder) in the
# vyn app and returns at once.
#
# Written by the app's "Install 'vyn' Command". The app replaces or removes this file only
# while the line above is there. It starts the program the app was installed from; after the
# app moves, install the command again.

# A repository the calling shell points git at must not decide which repository opens.
unset GIT_DIR GIT_WORK_TREE GIT_INDEX_FILE GIT_COMMON_DIR

VYN_VERSION='@VYN_VERSION@'
VYN_APP=@VYN_APP@

nl='
'

usage() {
  printf '%s\n' \
    'usage: vyn [path]' \
    '       vyn -- <path starting with ->' \
    '' \
    'Opens the git repository that holds path (default: the current folder) in vyn. A' \
    'repository already open there comes to the front; a linked worktree opens as itself.' \
    '' \
    '  -h, --help     show this help' \
    '  -V, --version  show the version'
}

case "${1-}" in
  -h|--help)
    usage
    exit 0
    ;;
  -V|--version)
    printf 'vyn %s\n' "$VYN_VERSION"
    exit 0
    ;;
  --)
    shift
    ;;
  -?*)
    printf 'vyn: unknown option %s (for a path starting with -, use: vyn -- %s)\n' "$1" "$1" >&2
    usage >&2
    exit 2
    ;;
esac

if [ "$#" -gt 1 ]; then
  printf 'vyn: one path at most\n' >&2
  usage >&2
  exit 2
fi

path=${1-}
[ -n "$path" ] || path=.

folder=$path
[ "$folder" = - ] && folder=./-
if [ -e "$folder" ] && [ ! -d "$folder" ]; then
  case $folder in
    */*) folder=${folder%/*}; [ -n "$folder" ] || folder=/ ;;
    *) folder=. ;;
  esac
fi
dir=$(CDPATH= cd -- "$folder" 2>/dev/null && pwd -P && printf x) || dir=
dir=${dir%x}
dir=${dir%"$nl"}
if [ -z "$dir" ]; then
  printf 'vyn: %s: no such folder\n' "$path" >&2
  exit 1
fi

if ! command -v git >/dev/null 2>&1; then
  printf 'vyn: git was not found on PATH\n' >&2
  exit 1
fi

top=$(git -C "$dir" rev-parse --show-toplevel 2>/dev/null && printf x) || top=
top=${top%x}
top=${top%"$nl"}
if [ -z "$top" ]; then
  why=$(git -C "$dir" rev-parse --show-toplevel 2>&1 >/dev/null; printf x)
  why=${why%x}
  case $why in
    ''|*'not a git repository'*|*'must be run in a work tree'*)
      printf 'vyn: %s is not inside a git repository\n' "$path" >&2
      ;;
    *)
      printf '%s' "$why" >&2
      ;;
  esac
  exit 1
fi

# Detached, so that the terminal can be closed afterwards.
start() {
  if command -v setsid >/dev/null 2>&1; then
    setsid "$@" </dev/null >/dev/null 2>&1 &
  else
    nohup "$@" </dev/null >/dev/null 2>&1 &
  fi
}

# Another program may stand in for the app.
if [ -n "${VYN_APP_BIN-}" ]; then
  start "$VYN_APP_BIN" "$top"
  exit 0
fi

if [ -z "$VYN_APP" ] || [ ! -f "$VYN_APP" ] || [ ! -x "$VYN_APP" ]; then
  printf 'vyn: the vyn app is no longer at %s.\n' "${VYN_APP:-the place it was installed from}" >&2
  printf "vyn: open vyn and choose Install 'vyn' Command again to point this command at it.\n" >&2
  exit 1
fi
# A running app takes the folder over from this new instance.
start "$VYN_APP" "$top"
exit 0
)SCRIPT";

// Replaces every occurrence of `from`, scanning left to right; each search resumes just past the
// text it inserted.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Skipping the inserted text means a `to` that itself contains `from` is never rescanned.
    // single_quoted relies on this, since "'\''" contains "'"; without the skip that call would
    // never end.
    at += to.size();
  }
  return text;
}

// Single quotes in sh allow no escapes, so each quote closes the string, adds an escaped quote and
// reopens it: it's becomes 'it'\''s'.
std::string single_quoted(std::string_view text) {
  return "'" + replace_all(std::string(text), "'", "'\\''") + "'";
}

}  // namespace

std::string launcher_script(std::string_view version,
                            const std::optional<std::filesystem::path>& program) {
  // Without a program, VYN_APP is set to an empty string, so the script's check fails and tells
  // the user to install the command again.
  const std::string app = program ? single_quoted(utf8::lossy(program->native())) : "''";
  // The version goes in first, at both of its places, and the quoted program path goes in after
  // it.
  return replace_all(replace_all(std::string(kTemplate), "@VYN_VERSION@", version), "@VYN_APP@",
                     app);
}

}  // namespace vyn::cli
