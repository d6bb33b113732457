#!/usr/bin/env bash
# Builds the tests that run threads of their own with ThreadSanitizer in
# build-tsan/ and runs them: the matcher on worker threads and the streamed
# pass (its row decoder and its result writers on threads of their own)
# against the reference, both programs end to end, and the library called
# from several threads at once.
# Any report ends the test program with status 86.
# Usage: thread-sanitize-test.sh [build|run]  (both when not given; CI builds
# the tree beside other stages and runs it later)
set -euo pipefail
step="${1:-all}"
case "$step" in
  build|run|all) ;;
  *) echo "usage: $0 [build|run]" >&2; exit 2 ;;
esac
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-tsan"
jobs="$(( $(nproc) < 2 ? $(nproc) : 2 ))"
# Paths below build-tsan/tests; each file name is also its build target.
tests=(fast_path_tests program_tests api/api_tests)
# The kernel agreement tables (every window, step and corner against the
# reference) match on the calling thread alone: ThreadSanitizer has nothing
# to watch there and would only slow them tenfold. They run in the Release
# tree and under AddressSanitizer; here the fast path's tests of the worker
# threads, the row pipeline and the streamed pass run.
single_threaded_cases='-ExhaustiveWindows.*:*/ExhaustiveWindowsWithKernel.*:*/FastMatcherAgrees.*'

if [ "$step" != run ]; then
  "$root/scripts/install-deps.sh"
  # clang, as the other instrumented tree: it compiles the tests faster than
  # GCC does with ThreadSanitizer.
  cmake -S "$root" -B "$build" $("$root/scripts/cmake-generator.sh" "$build") -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DBUILD_TESTING=ON -DCONTOUR_TSAN=ON \
    -DCONTOUR_BENCHMARKS=OFF -DCONTOUR_PYTHON=OFF >/dev/null
  cmake --build "$build" -j "$jobs" --target "${tests[@]##*/}"
fi
[ "$step" = build ] && exit 0

# OpenCV's own parallel loops run on TBB, which is not built for the
# sanitizer (and OPENCV_FOR_THREADS_NUM does not reach it): the project's code
# never runs inside them in this tree, since the library's band matcher
# starts threads of its own when built with the sanitizer. Those, and the
# programs' workers, run in parallel as the tests ask.
export TSAN_OPTIONS="halt_on_error=1:exitcode=86:suppressions=$root/scripts/tsan.supp${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
cd "$build/tests"
for test in "${tests[@]}"; do
  filter=()
  [ "$test" = fast_path_tests ] && filter=(--gtest_filter="$single_threaded_cases")
  "./$test" --gtest_brief=1 "${filter[@]}"
done
