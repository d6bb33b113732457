#!/usr/bin/env bash
# Builds the libFuzzer targets in the clang tree build-asan/
# (scripts/clang-tree.sh, shared with the sanitizer suite) and runs one of
# them.
#
#   scripts/fuzz.sh TARGET [SECONDS]   fuzz TARGET (handoff, run, fast, decode) for SECONDS (default 60)
#   scripts/fuzz.sh corpus             rewrite the seed corpus in fuzz/corpus/
#
# Each target starts from its seeds in fuzz/corpus/TARGET/ and keeps what it
# finds in build-asan/corpus/TARGET/, so the repository's corpus stays small.
# A finding stops the run with a non-zero status and leaves the input in
# build-asan/artifacts/. With CONTOUR_FUZZ_BUILT=1 the target is taken as
# built (several targets can then run side by side without configuring the
# tree at once).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-asan"
target="${1:?usage: scripts/fuzz.sh TARGET [SECONDS] | corpus}"
seconds="${2:-60}"

if [ "$target" = corpus ]; then
  "$root/scripts/clang-tree.sh" make_corpus
  rm -rf "$root/fuzz/corpus"
  "$build/fuzz/make_corpus" "$root/fuzz/corpus"
  exit 0
fi

[ "${CONTOUR_FUZZ_BUILT:-}" = 1 ] || "$root/scripts/clang-tree.sh" "fuzz_$target"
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
