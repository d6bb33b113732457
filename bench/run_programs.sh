#!/usr/bin/env bash
# Whole-program benchmark: each program against its floor program (same
# hand-off, load, luminance plane, result files and markers, no matching) on
# a synthetic 6000x4000 photograph, in alternating runs. Prints the median
# wall time, peak memory (max RSS) and CPU time (user + system) of each and
# the ratios to the floor. On a shared machine the CPU time ratio is the
# steadier figure; the wall time ratio is the one that the targets name.
#
# Usage: bench/run_programs.sh [RUNS]   (default 5; build/ must be built first,
#        e.g. bash scripts/build.sh; BUILD_DIR overrides the build folder and
#        PHOTO_SIZE="WIDTH HEIGHT" the image size, for a quick trial)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
runs="${1:-5}"

binary() { find "$build" -type f -name "$1" -perm -u+x | head -n 1; }
declare -A bin
for program in floor_levels contour_levels floor_patterns contour_patterns make_photo; do
  bin[$program]="$(binary "$program")"
  [ -n "${bin[$program]}" ] || { echo "missing $program in $build: build first" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "needs GNU time (Debian package 'time')" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
photo="$work/photo.png"
read -r width height <<< "${PHOTO_SIZE:-6000 4000}"
"${bin[make_photo]}" "$photo" "$width" "$height"
echo "query image: ${width}x${height} PNG, $(du -h "$photo" | cut -f1)" >&2

# One run in a fresh working directory; appends
# "program wall-seconds kilobytes cpu-seconds".
run_once() {
  local program="$1" dir="$work/run"
  rm -rf "$dir" && mkdir "$dir"
  printf '%s\n' "$photo" > "$dir/src"
  (cd "$dir" && /usr/bin/time -f "%e %M %U %S" -o "$work/time" "${bin[$program]}" >/dev/null)
  read -r wall rss user system < "$work/time"
  echo "$program $wall $rss $(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')" >> "$work/results"
  rm -rf "$dir"
}

for ((round = 1; round <= runs; ++round)); do
  # Floor and program alternate, and which goes first alternates too.
  if ((round % 2)); then order=(floor_levels contour_levels floor_patterns contour_patterns)
  else order=(contour_levels floor_levels contour_patterns floor_patterns); fi
  for program in "${order[@]}"; do run_once "$program"; done
  echo "round $round of $runs done" >&2
done

# Median of the numbers in column $2 for program $1.
median() {
  awk -v p="$1" -v c="$2" '$1 == p { print $c }' "$work/results" | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
printf '%-18s %5s %8s %11s %7s\n' program runs "wall s" "max RSS MB" "CPU s"
for program in floor_levels contour_levels floor_patterns contour_patterns; do
  printf '%-18s %5d %8.2f %11.0f %7.2f\n' "$program" "$runs" "$(median "$program" 2)" \
    "$(awk -v kb="$(median "$program" 3)" 'BEGIN { print kb / 1024 }')" "$(median "$program" 4)"
done
for pair in contour_levels:floor_levels contour_patterns:floor_patterns; do
  program="${pair%%:*}" floor="${pair##*:}"
  awk -v p="$program" -v tp="$(median "$program" 2)" -v tf="$(median "$floor" 2)" \
      -v mp="$(median "$program" 3)" -v mf="$(median "$floor" 3)" \
      -v cp="$(median "$program" 4)" -v cf="$(median "$floor" 4)" \
      'BEGIN { printf "%s: wall %.3f x floor, max RSS %.3f x floor, CPU %.3f x floor\n",
                      p, tp / tf, mp / mf, cp / cf }'
done
