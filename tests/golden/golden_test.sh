#!/usr/bin/env bash
# The golden table: the SHA-256 of every result that both programs write for
# samples/sample.png and for small files that take the other decode paths
# (a baseline and an EXIF-rotated JPEG, a grey, a palette and a 16-bit PNG, a
# TIFF that only OpenCV reads), against results.sha256. A change of any byte
# of any result is caught here, even one that the fast path and the
# reference made together.
#   golden_test.sh BIN_DIR SOURCE_DIR            check
#   golden_test.sh BIN_DIR SOURCE_DIR --write    rewrite results.sha256 (only
#                                                for a change of the results
#                                                that is meant, and said so)
set -euo pipefail
export LC_ALL=C  # the same order of results everywhere
bin="$1"
source="$2"
mode="${3:-check}"
golden="$source/tests/golden"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

inputs=("$source/samples/sample.png" "$golden"/inputs/*)
: > "$scratch/results.sha256"
for input in "${inputs[@]}"; do
  name="$(basename "$input")"
  for program in contour_levels contour_patterns; do
    work="$scratch/$name/$program"
    mkdir -p "$work"
    printf '%s\n' "$input" > "$work/src"
    (cd "$work" && "$bin/$program" > /dev/null 2> "$scratch/stderr") ||
      { echo "FAIL: $program on $name ended with status $?:" >&2; cat "$scratch/stderr" >&2; exit 1; }
    (cd "$scratch" && find "$name/$program" -name '*.bmp' -print0 | sort -z | xargs -0 sha256sum) \
      >> "$scratch/results.sha256"
  done
done

count="$(wc -l < "$scratch/results.sha256")"
expected=$(( ${#inputs[@]} * 18 ))
[ "$count" -eq "$expected" ] || { echo "FAIL: $count results where $expected were expected" >&2; exit 1; }

if [ "$mode" = --write ]; then
  cp "$scratch/results.sha256" "$golden/results.sha256"
  echo "results.sha256 rewritten: $count results of ${#inputs[@]} images"
  exit 0
fi
if ! diff -u "$golden/results.sha256" "$scratch/results.sha256" >&2; then
  echo "FAIL: results differ from the golden table (above: - expected, + now)" >&2
  exit 1
fi
echo "all $count results of ${#inputs[@]} images are the golden ones"
