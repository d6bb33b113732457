#!/usr/bin/env bash
# Each program against decoding alone (bench/floor_decode: the hand-off,
# cv::imread and the grey plane, nothing written), on a synthetic photograph
# stored as PNG and as JPEG (quality 95, OpenCV's default), in alternating
# runs, with the results written to two places in the same rounds: a folder
# in memory (tmpfs, where the kernel fills the files four kilobytes at a
# time) and a folder on the disk (where the page cache may take larger
# pages: on ext4 since Linux 6.16). Prints, per place and format, the median
# of each round's ratio of wall times (program / floor_decode; a program and
# the floor run back to back, so a slow spell of the machine weighs on both),
# the ratio of the fastest runs (noise only ever adds time) and the median
# peak memory of each.
#
# Usage: bench/decode_ratios.sh [ROUNDS]   (default 15; build/ must be built
#        first; BUILD_DIR overrides the build folder, WORK_DIR the folder for
#        the images and the in-memory results (default /dev/shm), DISK_DIR
#        the folder in which the on-disk results go (default the build
#        folder), PHOTO_SIZE="WIDTH HEIGHT" the image size, 6000 4000 by
#        default, RAW_FILE a file that receives every run's figures: program
#        format place wall-seconds kB round)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
build="$(realpath "${BUILD_DIR:-$root/build}")"
rounds="${1:-15}"

declare -A bin=(
  [contour_levels]="$build/bin/contour_levels" [contour_patterns]="$build/bin/contour_patterns"
  [floor_decode]="$build/bench/floor_decode" [make_photo]="$build/bench/make_photo")
require_built bin

make_work_dir
disk="$(mktemp -d -p "${DISK_DIR:-$build}")"
trap '[ -z "${RAW_FILE:-}" ] || cp "$work/results" "$RAW_FILE"; rm -rf "$work" "$disk"' EXIT
declare -A place=([memory]="$work" [disk]="$disk") phrase=([memory]="in memory" [disk]="on the disk")
for name in memory disk; do
  echo "results ${phrase[$name]}: ${place[$name]} ($(df --output=fstype "${place[$name]}" | tail -n 1))" >&2
done

read -r width height <<< "${PHOTO_SIZE:-6000 4000}"
for format in png jpg; do
  # make_photo writes through cv::imwrite, which picks the format by the
  # name; OpenCV's JPEG quality is 95 unless told otherwise.
  "${bin[make_photo]}" "$work/photo.$format" "$width" "$height"
  echo "query image: ${width}x${height} $format, $(du -h "$work/photo.$format" | cut -f1)" >&2
done

# One run in a fresh working directory in the given place; appends
# "program format place wall kB round". The results are removed right after,
# before the kernel writes any of them back to the disk.
run_once() {
  local program="$1" format="$2" where="$3" dir start end
  dir="${place[$where]}/run"
  rm -rf "$dir" && mkdir "$dir"
  printf '%s\n' "$work/photo.$format" > "$dir/src"
  start="$(date +%s%N)"
  (cd "$dir" && /usr/bin/time -f "%M" -o "$work/time" "${bin[$program]}" >/dev/null)
  end="$(date +%s%N)"
  echo "$program $format $where $(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f", (e - s) / 1e9 }') $(cat "$work/time") $round" >> "$work/results"
  rm -rf "$dir"
}

for ((round = 1; round <= rounds; ++round)); do
  for where in memory disk; do
    for format in png jpg; do
      if ((round % 2)); then order=(floor_decode contour_levels contour_patterns)
      else order=(contour_patterns contour_levels floor_decode); fi
      for program in "${order[@]}"; do run_once "$program" "$format" "$where"; done
    done
  done
  echo "round $round of $rounds done" >&2
done

median_of_lines() {
  sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
column() { awk -v p="$1" -v f="$2" -v w="$3" -v c="$4" '$1 == p && $2 == f && $3 == w { print $c }' "$work/results"; }

for where in memory disk; do
  for format in png jpg; do
    printf '%s, results %s: floor_decode median wall %.3f s, max RSS %.0f MB\n' "$format" "${phrase[$where]}" \
      "$(column floor_decode "$format" "$where" 4 | median_of_lines)" \
      "$(awk -v k="$(column floor_decode "$format" "$where" 5 | median_of_lines)" 'BEGIN { print k / 1024 }')"
    for program in contour_levels contour_patterns; do
      ratio="$(awk -v p="$program" -v f="$format" -v w="$where" '
          $2 == f && $3 == w && $1 == p { t[$6] = $4 } $2 == f && $3 == w && $1 == "floor_decode" { d[$6] = $4 }
          END { for (r in t) print t[r] / d[r] }' "$work/results" | median_of_lines)"
      fastest="$(awk -v a="$(column "$program" "$format" "$where" 4 | sort -g | head -n 1)" \
                     -v b="$(column floor_decode "$format" "$where" 4 | sort -g | head -n 1)" 'BEGIN { print a / b }')"
      printf '%s, results %s: %s / floor_decode: median of round ratios %.3f, fastest runs %.3f; median wall %.3f s, max RSS %.0f MB\n' \
        "$format" "${phrase[$where]}" "$program" "$ratio" "$fastest" "$(column "$program" "$format" "$where" 4 | median_of_lines)" \
        "$(awk -v k="$(column "$program" "$format" "$where" 5 | median_of_lines)" 'BEGIN { print k / 1024 }')"
    done
  done
done
