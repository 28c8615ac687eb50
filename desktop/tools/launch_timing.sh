#!/usr/bin/env bash
# Launches the real program on REPO on a private virtual display RUNS times (default 1), each
# with a fresh configuration folder, and prints each launch's timing marks as one JSON line
# (milliseconds since the process started), from the program's VYN_LAUNCH_MARKS mode.
#   desktop/tools/launch_timing.sh build/desktop/desktop/vyn /work/data/desk85k 5
set -euo pipefail
program=$(realpath "$1")
repo=$(realpath "$2")
runs=${3:-1}
here=$(dirname "$(realpath "$0")")

one_launch() {
  local dir
  dir=$(mktemp -d)
  VYN_LAUNCH_MARKS=1 VYN_CONFIG_DIR="$dir/config" "$program" "$repo" >"$dir/out" 2>"$dir/err" &
  local pid=$!
  for _ in $(seq 1 1200); do
    grep -q '^{' "$dir/out" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if grep -q '^{' "$dir/out"; then
    grep -m1 '^{' "$dir/out"
  else
    echo "no marks within 60 s; stderr:" >&2
    cat "$dir/err" >&2
  fi
  rm -rf "$dir"
}
export -f one_launch
export program repo

for _ in $(seq 1 "$runs"); do
  "$here/../tests/with_display.sh" bash -c one_launch
done
