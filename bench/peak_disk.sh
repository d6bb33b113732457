#!/usr/bin/env bash
# The most disk that result BMPs take during a converting batch: `contour
# patterns --jobs 2 --format png` over six synthetic 3000x2000 photographs,
# by this build and, when given, by BEFORE_BUILD (e.g. main's), each watched
# by bmp_peak.py. Prints each build's peak BMP bytes, as bytes and as images'
# worth of results (one image's 14 results are 14 BMPs of 18 MB), and the
# batch's seconds.
#
# Usage: bench/peak_disk.sh [BEFORE_BUILD]   (build/ must be built first;
#        BUILD_DIR overrides it, WORK_DIR the folder for the batch, default
#        /dev/shm; PHOTO_SIZE="WIDTH HEIGHT", IMAGES=N and JOBS=N change the batch)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath "${BUILD_DIR:-$root/build}")"
make_photo="$build/bench/make_photo"
[ -x "$make_photo" ] && [ -x "$build/bin/contour" ] || { echo "build $build first" >&2; exit 1; }
read -r width height <<<"${PHOTO_SIZE:-3000 2000}"
images="${IMAGES:-6}"
jobs="${JOBS:-2}"
work="$(mktemp -d "${WORK_DIR:-/dev/shm}/contour-peak.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir "$work/photos"
for ((k = 1; k <= images; ++k)); do "$make_photo" "$work/photos/photo$k.png" "$width" "$height" "$k"; done
stride=$(( (width * 3 + 3) / 4 * 4 ))
image_results=$(( 14 * (54 + stride * height) ))

builds=("$build")
[ $# -ge 1 ] && builds=("$(realpath "$1")" "$build")
for tree in "${builds[@]}"; do
  rm -rf "$work/out"
  mkdir "$work/out"
  start=$(date +%s.%N)
  line="$(python3 "$root/bench/bmp_peak.py" "$work/out" -- \
            "$tree/bin/contour" patterns "$work/photos" --out "$work/out" --jobs "$jobs" --format png -q)"
  end=$(date +%s.%N)
  peak="${line#peak_bmp_bytes }"; peak="${peak%% *}"
  printf '%s: peak %d BMP bytes = %.2f images of results; %.1f s; %s\n' "$tree" "$peak" \
    "$(echo "$peak / $image_results" | bc -l)" "$(echo "$end - $start" | bc -l)" "${line##* exit }"
done
