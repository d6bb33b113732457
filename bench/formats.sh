#!/usr/bin/env bash
# What each --format costs: `contour levels` and `contour patterns` on one
# synthetic 6000x4000 photograph, once per format, timing the whole command
# (the program's run plus the conversions, which overlap it on up to --jobs
# workers) and summing the sizes of the files kept. The bmp row is the
# program alone; each other row's extra time is the price of that format.
#
# With --batches BEFORE_BUILD, sustained batches instead, as a user converts
# a folder: `contour levels` over ten 3000x2000 photographs and `contour
# patterns` over six, with --jobs 2, each with --format bmp and --format png,
# by the build BEFORE_BUILD (e.g. main's) and by this one; prints the seconds
# of each batch, png over bmp for each build, and the bytes kept with png by
# each build (both builds' programs write the same BMPs, so the bytes compare
# the two builds' PNG encoders).
#
# Usage: bench/formats.sh   (build/ must be built first; BUILD_DIR overrides
#        the build folder, WORK_DIR the folder for the image and the results,
#        PHOTO_SIZE="WIDTH HEIGHT" the image size for a quick trial)
#        bench/formats.sh --batches BEFORE_BUILD   (ROUNDS=N repeats each
#        batch N times and keeps the fastest; default 1)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath "${BUILD_DIR:-$root/build}")"
contour="$build/bin/contour"
make_photo="$build/bench/make_photo"
for program in "$contour" "$make_photo"; do
  [ -x "$program" ] || { echo "missing $program: build first" >&2; exit 1; }
done

if [ "${1:-}" = --batches ]; then
  before="$(realpath "${2:?usage: formats.sh --batches BEFORE_BUILD}")"
  [ -x "$before/bin/contour" ] || { echo "missing $before/bin/contour: build first" >&2; exit 1; }
  work="$(mktemp -d "${WORK_DIR:-/dev/shm}/contour-batches.XXXXXX")"
  trap 'rm -rf "$work"' EXIT
  declare -A count=([levels]=10 [patterns]=6)
  for command in levels patterns; do
    mkdir "$work/$command-photos"
    for ((k = 1; k <= count[$command]; ++k)); do
      "$make_photo" "$work/$command-photos/photo$k.png" 3000 2000 "$k"
    done
  done
  echo "batches: ten (levels) and six (patterns) 3000x2000 photographs, --jobs 2, in $work" >&2
  # Seconds of the fastest of ROUNDS runs of one batch; leaves its results in $work/out.
  batch() {
    local tree="$1" command="$2" format="$3" best="" start end seconds
    for ((round = 0; round < ${ROUNDS:-1}; ++round)); do
      rm -rf "$work/out"
      start=$(date +%s.%N)
      "$tree/bin/contour" "$command" "$work/$command-photos" --out "$work/out" --jobs 2 \
        --format "$format" >/dev/null 2>&1
      end=$(date +%s.%N)
      seconds=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", e - s }')
      if [ -z "$best" ] || awk -v a="$seconds" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$seconds; fi
    done
    echo "$best"
  }
  printf '%-9s %-7s %8s %8s %9s %12s\n' program build "bmp s" "png s" "png/bmp" "png MB kept"
  declare -A kept
  for command in levels patterns; do
    for tree in "$before" "$build"; do
      label=after; [ "$tree" = "$before" ] && label=before
      bmp=$(batch "$tree" "$command" bmp)
      png=$(batch "$tree" "$command" png)
      kept[$command-$label]=$(du -sb "$work/out" | cut -f1)
      awk -v c="$command" -v l="$label" -v b="$bmp" -v p="$png" -v k="${kept[$command-$label]}" \
        'BEGIN { printf "%-9s %-7s %8.2f %8.2f %9.2f %12.1f\n", c, l, b, p, p / b, k / 1e6 }'
    done
    awk -v c="$command" -v a="${kept[$command-after]}" -v b="${kept[$command-before]}" \
      'BEGIN { printf "%-9s png bytes, after over before: %.3f\n", c, a / b }'
  done
  exit 0
fi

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
