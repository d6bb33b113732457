#!/usr/bin/env bash
# Start-up and small-photograph throughput, measured with hyperfine.
#
# 1. Start-up: contour_levels and contour_patterns in a folder with no "src"
#    (they look, find no request and exit) and `contour --version`, against
#    bench/core_only, a program that links only OpenCV's core.
# 2. `contour levels IMG` on one 1.5 Mpx JPEG photograph.
# 3. A batch of 100 such photographs, `contour levels IMG... --out OUT
#    --jobs 2`, as images per second.
# With BASE_BUILD naming the build folder of an earlier commit, every command
# of 1-3 is also run from that build in the same hyperfine call (interleaved
# runs are not possible there, so each comparison is one call with warm-up),
# and the ratios new/base are printed.
#
# Usage: bench/startup.sh            (build/ must be built first; needs
#        hyperfine: apt-get install hyperfine)
#        BUILD_DIR overrides the build folder, BASE_BUILD adds the baseline,
#        RUNS the runs of each command (default 30; the batch runs RUNS/10).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
build="$(realpath "${BUILD_DIR:-$root/build}")"
runs="${RUNS:-30}"
command -v hyperfine >/dev/null || { echo "needs hyperfine (apt-get install hyperfine)" >&2; exit 1; }

declare -A bin=(
  [contour]="$build/bin/contour" [contour_levels]="$build/bin/contour_levels"
  [contour_patterns]="$build/bin/contour_patterns" [core_only]="$build/bench/core_only"
  [make_photo]="$build/bench/make_photo")
require_built bin
base="${BASE_BUILD:+$(realpath "$BASE_BUILD")}"
if [ -n "$base" ]; then
  for program in contour contour_levels contour_patterns; do
    [ -x "$base/bin/$program" ] || { echo "missing $base/bin/$program" >&2; exit 1; }
  done
fi

make_work_dir
mkdir "$work/empty" "$work/photos"
photo="$work/photo.jpg"
"${bin[make_photo]}" "$photo" 1500 1000
for k in $(seq -w 1 100); do ln "$photo" "$work/photos/photo$k.jpg"; done
echo "photograph: 1500x1000 JPEG, $(du -h "$photo" | cut -f1), in $work" >&2

# Runs hyperfine on pairs of arguments NAME COMMAND and prints "NAME mean"
# lines (means in seconds).
measure() {
  local count="$1" prepare="$2"; shift 2
  local export="$work/hyperfine.json" arguments=()
  while [ $# -gt 0 ]; do arguments+=(--command-name "$1" "$2"); shift 2; done
  hyperfine --shell=none --warmup 2 --runs "$count" ${prepare:+--prepare "$prepare"} \
    --export-json "$export" "${arguments[@]}" >&2
  python3 -c 'import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print(r["command"], r["mean"])' "$export"
}

# Prints the mean of the command named $2 among lines $1.
mean_of() { awk -v name="$2" '$1 == name { print $2; exit }' <<< "$1"; }
ms() { awk -v s="$1" 'BEGIN { printf "%.1f", s * 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "== start-up (no request) ==" >&2
cd "$work/empty"
startup_commands=(core_only "${bin[core_only]}" contour_levels "${bin[contour_levels]}"
                  contour_patterns "${bin[contour_patterns]}" contour--version "${bin[contour]} --version")
[ -z "$base" ] || startup_commands+=(base:contour_levels "$base/bin/contour_levels"
                                     base:contour--version "$base/bin/contour --version")
startup="$(measure "$runs" "" "${startup_commands[@]}")"
floor="$(mean_of "$startup" core_only)"
echo "start-up: core_only $(ms "$floor") ms"
for name in contour_levels contour_patterns contour--version ${base:+base:contour_levels base:contour--version}; do
  mean="$(mean_of "$startup" "$name")"
  printf '  %-22s %7s ms  %s x core_only\n' "$name" "$(ms "$mean")" "$(ratio "$mean" "$floor")"
done

echo "== contour levels on one 1.5 Mpx JPEG ==" >&2
cd "$work"
single=(new "${bin[contour]} levels $photo --workdir $work/one")
[ -z "$base" ] || single+=(base "$base/bin/contour levels $photo --workdir $work/one")
one="$(measure "$runs" "rm -rf $work/one" "${single[@]}")"
echo "one photograph: $(ms "$(mean_of "$one" new)") ms"
[ -z "$base" ] || echo "  base $(ms "$(mean_of "$one" base)") ms; new/base $(ratio "$(mean_of "$one" new)" "$(mean_of "$one" base)")"

echo "== a batch of 100 photographs, --jobs 2 ==" >&2
batch_runs=$(( runs / 10 > 2 ? runs / 10 : 2 ))
# The photographs named one by one: earlier builds take no folder.
photos="$(printf '%s ' "$work"/photos/*.jpg)"
batch=(new "${bin[contour]} levels $photos--out $work/out --jobs 2")
[ -z "$base" ] || batch+=(base "$base/bin/contour levels $photos--out $work/out --jobs 2")
hundred="$(measure "$batch_runs" "rm -rf $work/out" "${batch[@]}")"
per_second() { awk -v s="$1" 'BEGIN { printf "%.1f", 100 / s }'; }
echo "batch: $(per_second "$(mean_of "$hundred" new)") images/s"
[ -z "$base" ] || echo "  base $(per_second "$(mean_of "$hundred" base)") images/s; new/base $(ratio "$(mean_of "$hundred" base)" "$(mean_of "$hundred" new)") x the images per second"
