#!/usr/bin/env bash
# Builds the project with AddressSanitizer and UndefinedBehaviorSanitizer in
# the clang tree build-asan/ (scripts/clang-tree.sh, which also builds the
# fuzz targets) and runs the whole test suite there. Any sanitizer report
# ends the process that made it, so it fails the test that ran it. Leak
# detection is on, with no suppressions: OpenCV's one-time allocations stay
# reachable and are not reported. Sanitizer reports exit with status 86,
# which no program uses, so they cannot pass for a documented failure
# (status 1).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(( $(nproc) < 2 ? $(nproc) : 2 ))"

"$root/scripts/clang-tree.sh"

# The programs that the tests start inherit these settings.
export ASAN_OPTIONS="detect_leaks=1:exitcode=86:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=86${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

cd "$root/build-asan"
ctest --output-on-failure -j "$jobs"
