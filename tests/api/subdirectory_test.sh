#!/usr/bin/env bash
# examples/ built with the project's sources through add_subdirectory (the
# alias target contour::contour), then run on the sample photograph: its
# level-4 map must be the ContoursL4.bmp that contour_levels writes.
# Usage: subdirectory_test.sh SOURCE_DIR CONTOUR_LEVELS
set -euo pipefail
source="$1"
contour_levels="$2"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
photo="$source/samples/sample.png"

cmake -S "$source/examples" -B "$scratch/example" -DCMAKE_BUILD_TYPE=Release \
  -DCONTOUR_SOURCE_DIR="$source" >"$scratch/configure.log" 2>&1 ||
  { cat "$scratch/configure.log" >&2; exit 1; }
cmake --build "$scratch/example" --target contour_example -j 2 >"$scratch/build.log" 2>&1 ||
  { cat "$scratch/build.log" >&2; exit 1; }
"$scratch/example/contour_example" "$photo" "$scratch/L4.bmp"

mkdir "$scratch/run"
echo "$photo" > "$scratch/run/src"
(cd "$scratch/run" && "$contour_levels")
cmp "$scratch/run/Result Contour detection 4 Levels Without Masque/ContoursL4.bmp" "$scratch/L4.bmp"
echo "add_subdirectory works"
