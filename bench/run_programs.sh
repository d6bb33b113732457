#!/usr/bin/env bash
# Whole-program benchmark: each program against its floor program (same
# hand-off, load, luminance plane, result files and markers, no matching) on
# a synthetic 6000x4000 photograph, in alternating runs. Prints the median
# wall time, peak memory (max RSS) and CPU time (user + system) of each and
# the ratios to the floor, both as the ratio of the medians and as the median
# of each round's ratio (a program and its floor run back to back, so a slow
# spell of the machine weighs on both). On a shared machine the CPU time
# ratio is the steadier figure; the wall time ratio is the one that the
# targets name.
#
# The query image and the results live in memory (/dev/shm) unless WORK_DIR
# names another place: on a shared disk, the write-back of one run's gigabyte
# of results lands on whichever run comes next.
#
# Noise on a shared machine only ever adds time, so the ratio of the fastest
# runs (the least disturbed of each) is printed too.
#
# Usage: bench/run_programs.sh [RUNS]   (default 21; build/ must be built
#        first, e.g. bash scripts/build.sh; BUILD_DIR overrides the build
#        folder, WORK_DIR the folder for the image and the results, and
#        PHOTO_SIZE="WIDTH HEIGHT" the image size, for a quick trial, and
#        RAW_FILE a file that receives every run's figures: program, wall
#        seconds, max RSS in kB, CPU seconds, round)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
build="$(realpath "${BUILD_DIR:-$root/build}")"
runs="${1:-21}"

# The programs are where the build puts them (bin/), the floors and the image
# maker in bench/; exact paths, so that no stale copy elsewhere in the build
# folder is measured instead.
declare -A bin=(
  [contour_levels]="$build/bin/contour_levels" [contour_patterns]="$build/bin/contour_patterns"
  [floor_levels]="$build/bench/floor_levels" [floor_patterns]="$build/bench/floor_patterns"
  [make_photo]="$build/bench/make_photo")
require_built bin

make_work_dir
photo="$work/photo.png"
read -r width height <<< "${PHOTO_SIZE:-6000 4000}"
"${bin[make_photo]}" "$photo" "$width" "$height"
echo "query image: ${width}x${height} PNG, $(du -h "$photo" | cut -f1), in $(df --output=fstype "$work" | tail -n 1) $work" >&2

# One run in a fresh working directory; appends
# "program wall-seconds kilobytes cpu-seconds round". The wall time is taken
# to the microsecond around the run (GNU time gives hundredths only).
run_once() {
  local program="$1" dir="$work/run" start end wall
  rm -rf "$dir" && mkdir "$dir"
  printf '%s\n' "$photo" > "$dir/src"
  start="$(date +%s%N)"
  (cd "$dir" && /usr/bin/time -f "%M %U %S" -o "$work/time" "${bin[$program]}" >/dev/null)
  end="$(date +%s%N)"
  wall="$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f", (e - s) / 1e9 }')"
  read -r rss user system < "$work/time"
  echo "$program $wall $rss $(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }') $round" >> "$work/results"
  rm -rf "$dir"
}

for ((round = 1; round <= runs; ++round)); do
  # Floor and program alternate, and which goes first alternates too.
  if ((round % 2)); then order=(floor_levels contour_levels floor_patterns contour_patterns)
  else order=(contour_levels floor_levels contour_patterns floor_patterns); fi
  for program in "${order[@]}"; do run_once "$program"; done
  echo "round $round of $runs done" >&2
done

# Median of the numbers on standard input, one per line.
median_of_lines() {
  sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# Median of the numbers in column $2 for program $1.
median() { awk -v p="$1" -v c="$2" '$1 == p { print $c }' "$work/results" | median_of_lines; }
# Shortest wall time of program $1.
fastest() { awk -v p="$1" '$1 == p { print $2 }' "$work/results" | sort -g | head -n 1; }

printf '%-18s %5s %8s %11s %7s\n' program runs "wall s" "max RSS MB" "CPU s"
for program in floor_levels contour_levels floor_patterns contour_patterns; do
  printf '%-18s %5d %8.3f %11.0f %7.2f\n' "$program" "$runs" "$(median "$program" 2)" \
    "$(awk -v kb="$(median "$program" 3)" 'BEGIN { print kb / 1024 }')" "$(median "$program" 4)"
done
for pair in contour_levels:floor_levels contour_patterns:floor_patterns; do
  program="${pair%%:*}" floor="${pair##*:}"
  paired="$(awk -v p="$program" -v f="$floor" '
      $1 == p { wall[$5] = $2; cpu[$5] = $4 } $1 == f { fwall[$5] = $2; fcpu[$5] = $4 }
      END { for (r in wall) print wall[r] / fwall[r], cpu[r] / fcpu[r] }' "$work/results")"
  awk -v p="$program" -v w="$(cut -d' ' -f1 <<< "$paired" | median_of_lines)" \
      -v c="$(cut -d' ' -f2 <<< "$paired" | median_of_lines)" \
      -v lo="$(cut -d' ' -f1 <<< "$paired" | sort -g | head -n 1)" \
      -v hi="$(cut -d' ' -f1 <<< "$paired" | sort -g | tail -n 1)" \
      'BEGIN { printf "%s: median of round ratios: wall %.3f (from %.3f to %.3f), CPU %.3f\n", p, w, lo, hi, c }'
  awk -v p="$program" -v tp="$(fastest "$program")" -v tf="$(fastest "$floor")" \
      'BEGIN { printf "%s: fastest runs: wall %.3f x floor (%.3f s against %.3f s)\n", p, tp / tf, tp, tf }'
  awk -v p="$program" -v tp="$(median "$program" 2)" -v tf="$(median "$floor" 2)" \
      -v mp="$(median "$program" 3)" -v mf="$(median "$floor" 3)" \
      -v cp="$(median "$program" 4)" -v cf="$(median "$floor" 4)" \
      'BEGIN { printf "%s: ratio of medians: wall %.3f x floor, max RSS %.3f x floor, CPU %.3f x floor\n",
                      p, tp / tf, mp / mf, cp / cf }'
done
