#!/usr/bin/env bash
# Builds the project with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan/ and runs the whole test suite there. Any sanitizer report ends
# the process that made it, so it fails the test that ran it. Leak detection
# is on, with no suppressions: OpenCV's one-time allocations stay reachable
# and are not reported. Sanitizer reports exit with status 86, which no
# program uses, so they cannot pass for a documented failure (status 1).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-asan"
jobs="$(( $(nproc) < 2 ? $(nproc) : 2 ))"

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
  -DCONTOUR_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$jobs"

# The programs that the tests start inherit these settings.
export ASAN_OPTIONS="detect_leaks=1:exitcode=86:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=86${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

cd "$build"
ctest --output-on-failure -j "$jobs"
