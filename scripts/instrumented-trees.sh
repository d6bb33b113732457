#!/usr/bin/env bash
# Builds CI's two instrumented trees one after the other: the clang tree
# (AddressSanitizer, UndefinedBehaviorSanitizer and the fuzz targets), then
# the ThreadSanitizer tree. For each NAME (clang, tsan) it leaves in DIR
# NAME.log, NAME.cpu (the processor seconds the build took), then
# NAME.seconds (since this script started) and last NAME.status (the build's
# exit status), so that a waiter can poll for the status file. CI runs it at the lowest priority beside its other stages.
# Usage: instrumented-trees.sh DIR
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$1"

# CI starts this script in a session of its own, and the kernel schedules
# each session as one group (autogroup) whose weight a process's own nice
# value does not change: the group itself is lowered, so that the foreground
# stages keep the processors whenever they can use them.
echo 19 >/proc/self/autogroup 2>/dev/null || true

build_tree() {
  local name="$1"
  shift
  /usr/bin/time -f "%U %S" -o "$dir/$name.cpu" "$@" >"$dir/$name.log" 2>&1
  local status=$?
  echo "$SECONDS" >"$dir/$name.seconds"
  echo "$status" >"$dir/$name.status"
}

build_tree clang bash "$root/scripts/clang-tree.sh"
build_tree tsan bash "$root/scripts/thread-sanitize-test.sh" build
