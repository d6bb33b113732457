#!/usr/bin/env bash
# Whole-program benchmark: each program against its floor program (same
# hand-off, load, luminance plane, result files and markers, no matching) on
# a synthetic 6000x4000 photograph, in alternating runs. Prints the median
# wall time and peak memory (max RSS) of each and the ratios to the floor.
#
# Usage: bench/run_programs.sh [RUNS]   (default 5; build/ must be built first,
#        e.g. bash scripts/build.sh; BUILD_DIR overrides the build folder)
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
"${bin[make_photo]}" "$photo" 6000 4000
echo "query image: 6000x4000 PNG, $(du -h "$photo" | cut -f1)" >&2

# One run in a fresh working directory; appends "program seconds kilobytes".
run_once() {
  local program="$1" dir="$work/run"
  rm -rf "$dir" && mkdir "$dir"
  printf '%s\n' "$photo" > "$dir/src"
  (cd "$dir" && /usr/bin/time -f "%e %M" -o "$work/time" "${bin[$program]}" >/dev/null)
  echo "$program $(cat "$work/time")" >> "$work/results"
  rm -rf "$dir"
}

for ((round = 1; round <= runs; ++round)); do
  # Floor and program alternate, and which goes first alternates too.
  if ((round % 2)); then order=(floor_levels contour_levels floor_patterns contour_patterns)
  else order=(contour_levels floor_levels contour_patterns floor_patterns); fi
  for program in "${order[@]}"; do run_once "$program"; done
  echo "round $round of $runs done" >&2
done

python3 - "$work/results" <<'PY'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    name, seconds, kb = line.split()
    runs.setdefault(name, []).append((float(seconds), int(kb)))
def med(name, k): return statistics.median(r[k] for r in runs[name])
print(f"{'program':18} {'runs':>4} {'wall s':>8} {'max RSS MB':>11}")
for name in ("floor_levels", "contour_levels", "floor_patterns", "contour_patterns"):
    print(f"{name:18} {len(runs[name]):4d} {med(name, 0):8.2f} {med(name, 1) / 1024:11.0f}")
for program, floor in (("contour_levels", "floor_levels"), ("contour_patterns", "floor_patterns")):
    print(f"{program}: wall {med(program, 0) / med(floor, 0):.3f} x floor, "
          f"max RSS {med(program, 1) / med(floor, 1):.3f} x floor")
PY
