#!/usr/bin/env bash
# What each --format costs: `contour levels` and `contour patterns` on one
# synthetic 6000x4000 photograph, once per format, timing the whole command
# (the program's run plus the conversions, which overlap it on up to --jobs
# workers) and summing the sizes of the files kept. The bmp row is the
# program alone; each other row's extra time is the price of that format.
#
# Usage: bench/formats.sh   (build/ must be built first; BUILD_DIR overrides
#        the build folder, WORK_DIR the folder for the image and the results,
#        PHOTO_SIZE="WIDTH HEIGHT" the image size for a quick trial)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath "${BUILD_DIR:-$root/build}")"
contour="$build/bin/contour"
make_photo="$build/bench/make_photo"
for program in "$contour" "$make_photo"; do
  [ -x "$program" ] || { echo "missing $program: build first" >&2; exit 1; }
done

work="$(mktemp -d "${WORK_DIR:-/dev/shm}/contour-formats.XXXXXX")"
trap 'rm -rf "$work"' EXIT
read -r width height <<<"${PHOTO_SIZE:-6000 4000}"
photo="$work/photo.png"
"$make_photo" "$photo" "$width" "$height"
echo "query image: ${width}x${height} PNG in $work" >&2

printf '%-9s %-5s %10s %12s\n' program format seconds "MB kept"
for command in levels patterns; do
  for format in bmp png tiff webp jpg; do
    [ "$command" = levels ] && [ "$format" = jpg ] && continue  # refused: lossy
    dir="$work/$command-$format"
    start=$(date +%s.%N)
    "$contour" "$command" "$photo" --workdir "$dir" --format "$format" >/dev/null 2>&1
    end=$(date +%s.%N)
    bytes=$(du -sb "$dir" | cut -f1)
    awk -v c="$command" -v f="$format" -v s="$start" -v e="$end" -v b="$bytes" \
      'BEGIN { printf "%-9s %-5s %10.2f %12.1f\n", c, f, e - s, b / 1e6 }' 
    rm -rf "$dir"
  done
done
