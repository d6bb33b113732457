#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs one of them.
#
#   scripts/fuzz.sh TARGET [SECONDS]   fuzz TARGET (handoff, run, fast, decode) for SECONDS (default 60)
#   scripts/fuzz.sh corpus             rewrite the seed corpus in fuzz/corpus/
#
# Each target starts from its seeds in fuzz/corpus/TARGET/ and keeps what it
# finds in build-fuzz/corpus/TARGET/, so the repository's corpus stays small.
# A finding stops the run with a non-zero status and leaves the input in
# build-fuzz/artifacts/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"
target="${1:?usage: scripts/fuzz.sh TARGET [SECONDS] | corpus}"
seconds="${2:-60}"
jobs="$(( $(nproc) < 2 ? $(nproc) : 2 ))"

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBUILD_TESTING=OFF -DCONTOUR_FUZZ=ON >/dev/null

if [ "$target" = corpus ]; then
  cmake --build "$build" -j "$jobs" --target make_corpus
  rm -rf "$root/fuzz/corpus"
  "$build/fuzz/make_corpus" "$root/fuzz/corpus"
  exit 0
fi

cmake --build "$build" -j "$jobs" --target "fuzz_$target"
seeds="$root/fuzz/corpus/$target"
[ -d "$seeds" ] || { echo "no seed corpus for '$target' in $seeds" >&2; exit 2; }
mkdir -p "$build/corpus/$target" "$build/artifacts"

# Decoders refuse headers beyond this many pixels before allocating, which
# keeps every input small; the target itself matches only small images.
export OPENCV_IO_MAX_IMAGE_PIXELS=65536
export ASAN_OPTIONS="detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

# The targets' own refusals go to standard error for every rejected input;
# -close_fd_mask=2 hides them, while libFuzzer and the sanitizers keep
# reporting findings.
"$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
  -max_len=4096 -close_fd_mask=2 -print_final_stats=1 \
  -artifact_prefix="$build/artifacts/$target-" \
  "$build/corpus/$target" "$seeds"
