#!/usr/bin/env bash
# Peak memory of both programs on one large photograph (default 12500 x 8000,
# 100 megapixels): each program runs once through the hand-off in a scratch
# working directory under /usr/bin/time -v, and the maximum resident set size
# is printed in total and per pixel, with the wall time of the run.
#
#   bench/memory.sh [WIDTH HEIGHT]
#
# FORMAT=jpg makes the photograph a JPEG (quality 95, OpenCV's default)
# instead of a PNG.
#
# Uses the Release build in build/ (built if needed). Needs about 1 GB of disk
# for the photograph and the results, removed afterwards.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
width="${1:-12500}"
height="${2:-8000}"
jobs="$(( $(nproc) < 2 ? $(nproc) : 2 ))"

"$root/scripts/install-deps.sh"
command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time (package 'time')" >&2; exit 2; }
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
cmake --build "$root/build" -j "$jobs" --target contour_levels contour_patterns make_photo >/dev/null

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
photo="$scratch/photo.${FORMAT:-png}"
"$root/build/bench/make_photo" "$photo" "$width" "$height"
pixels=$(( width * height ))
echo "photograph: ${width} x ${height} = ${pixels} pixels, $(stat -c %s "$photo") bytes of ${FORMAT:-png}"

for program in contour_levels contour_patterns; do
  binary="$root/build/bin/$program"
  work="$scratch/work-$program"
  mkdir -p "$work"
  printf '%s\n' "$photo" >"$work/src"
  status=0
  (cd "$work" && /usr/bin/time -v "$binary" >/dev/null 2>"$scratch/time-$program") || status=$?
  rss_kib="$(awk -F': ' '/Maximum resident set size/ {print $2}' "$scratch/time-$program")"
  wall="$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$scratch/time-$program")"
  per_pixel="$(awk -v k="$rss_kib" -v p="$pixels" 'BEGIN {printf "%.2f", k * 1024 / p}')"
  echo "$program: exit status $status, peak RSS $(( rss_kib / 1024 )) MiB = $per_pixel bytes per pixel, wall time $wall"
  rm -rf "$work"
done
