#!/usr/bin/env bash
# Configures the instrumented clang tree in build-asan/ and builds TARGETS
# (everything when none are given): clang 14 with AddressSanitizer and
# UndefinedBehaviorSanitizer over all the project's code, which the whole
# test suite runs in (scripts/sanitize-test.sh), and libFuzzer's coverage
# instrumentation, so that the same tree builds the fuzz targets
# (scripts/fuzz.sh). One tree, compiled once, serves both.
# Usage: clang-tree.sh [TARGET...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-asan"
jobs="$(( $(nproc) < 2 ? $(nproc) : 2 ))"

"$root/scripts/install-deps.sh"
# Optimised as a release is, without NDEBUG's debug information (the
# sanitizer options add the line tables that reports need).
cmake -S "$root" -B "$build" $("$root/scripts/cmake-generator.sh" "$build") -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DBUILD_TESTING=ON -DCONTOUR_SANITIZE=ON -DCONTOUR_FUZZ=ON -DCONTOUR_BENCHMARKS=OFF >/dev/null
if [ $# -eq 0 ]; then
  cmake --build "$build" -j "$jobs"
else
  cmake --build "$build" -j "$jobs" --target "$@"
fi
