#!/usr/bin/env bash
# The two programs of one build against those of another, on the same
# synthetic photograph, in alternating runs: whether a change of the code
# or of the build changed their speed. Prints, for each program, the median
# wall and CPU time of each build and the median of each round's ratio
# (B over A; both builds run back to back in a round, which goes first
# alternating, so a slow spell of the machine weighs on both), with the
# spread of the round ratios. On a shared machine the CPU time ratio is the
# steadier figure.
#
# Usage: bench/compare_builds.sh BUILD_A BUILD_B [RUNS]   (default 15)
#   BUILD_A, BUILD_B: build folders (their bin/ and bench/make_photo are
#   used); WORK_DIR the folder for the image and the results (default
#   /dev/shm), PHOTO_SIZE="WIDTH HEIGHT" the image size (default 6000 4000).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
[ $# -ge 2 ] || { echo "usage: $0 BUILD_A BUILD_B [RUNS]" >&2; exit 2; }
a="$(realpath "$1")"
b="$(realpath "$2")"
runs="${3:-15}"

declare -A bin=(
  [A_contour_levels]="$a/bin/contour_levels" [A_contour_patterns]="$a/bin/contour_patterns"
  [B_contour_levels]="$b/bin/contour_levels" [B_contour_patterns]="$b/bin/contour_patterns"
  [make_photo]="$b/bench/make_photo")
require_built bin

make_work_dir
photo="$work/photo.png"
read -r width height <<< "${PHOTO_SIZE:-6000 4000}"
"${bin[make_photo]}" "$photo" "$width" "$height"
echo "query image: ${width}x${height} PNG, in $(df --output=fstype "$work" | tail -n 1) $work" >&2

# One run in a fresh working directory; appends
# "build program wall-seconds cpu-seconds round".
run_once() {
  local build="$1" program="$2" dir="$work/run" start end wall
  rm -rf "$dir" && mkdir "$dir"
  printf '%s\n' "$photo" > "$dir/src"
  start="$(date +%s%N)"
  (cd "$dir" && /usr/bin/time -f "%U %S" -o "$work/time" "${bin[${build}_$program]}" >/dev/null)
  end="$(date +%s%N)"
  wall="$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f", (e - s) / 1e9 }')"
  read -r user system < "$work/time"
  echo "$build $program $wall $(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }') $round" \
    >> "$work/results"
  rm -rf "$dir"
}

for ((round = 1; round <= runs; ++round)); do
  if ((round % 2)); then builds=(A B); else builds=(B A); fi
  for program in contour_levels contour_patterns; do
    for build in "${builds[@]}"; do run_once "$build" "$program"; done
  done
  echo "round $round of $runs done" >&2
done

median_of_lines() {
  sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
median() { awk -v b="$1" -v p="$2" -v c="$3" '$1 == b && $2 == p { print $c }' "$work/results" | median_of_lines; }

echo "A: $a"
echo "B: $b"
for program in contour_levels contour_patterns; do
  ratios="$(awk -v p="$program" '
      $2 == p && $1 == "A" { wa[$5] = $3; ca[$5] = $4 } $2 == p && $1 == "B" { wb[$5] = $3; cb[$5] = $4 }
      END { for (r in wa) print wb[r] / wa[r], cb[r] / ca[r] }' "$work/results")"
  printf '%s: wall A %.3f s, B %.3f s; CPU A %.2f s, B %.2f s\n' "$program" \
    "$(median A "$program" 3)" "$(median B "$program" 3)" "$(median A "$program" 4)" "$(median B "$program" 4)"
  awk -v p="$program" -v w="$(cut -d' ' -f1 <<< "$ratios" | median_of_lines)" \
      -v c="$(cut -d' ' -f2 <<< "$ratios" | median_of_lines)" \
      -v lo="$(cut -d' ' -f1 <<< "$ratios" | sort -g | head -n 1)" \
      -v hi="$(cut -d' ' -f1 <<< "$ratios" | sort -g | tail -n 1)" \
      'BEGIN { printf "%s: B / A, median of %d round ratios: wall %.3f (from %.3f to %.3f), CPU %.3f\n", p, '"$runs"', w, lo, hi, c }'
done
