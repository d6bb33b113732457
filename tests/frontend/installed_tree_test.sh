#!/usr/bin/env bash
# Installs the project into a temporary prefix and runs the installed
# `contour` there, with a PATH that holds none of the programs: it must find
# contour_levels and contour_patterns beside itself in bin/.
# Usage: installed_tree_test.sh BUILD_DIR
set -euo pipefail
build="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
for program in contour contour_levels contour_patterns contour_view; do
  [ -x "$scratch/prefix/bin/$program" ] || { echo "bin/$program not installed" >&2; exit 1; }
done
# OpenCV's codecs come from a module in the library directory, which the
# installed programs find relative to themselves (the PPM below needs it).
compgen -G "$scratch/prefix/lib*/contour/libcontour_codecs.so" >/dev/null ||
  compgen -G "$scratch/prefix/lib/*/contour/libcontour_codecs.so" >/dev/null ||
  { echo "the codec module is not installed" >&2; exit 1; }

# A 6x5 colour image in the plain PPM format, which OpenCV reads.
{
  printf 'P3\n6 5\n255\n'
  for value in $(seq 1 90); do printf '%d ' $(( value * 37 % 256 )); done
  printf '\n'
} > "$scratch/query.ppm"

cd "$scratch"
for command in levels patterns; do
  env PATH=/nonexistent "$scratch/prefix/bin/contour" "$command" query.ppm --workdir "run-$command" \
    > "$scratch/out" 2> "$scratch/err" || {
    echo "installed contour $command failed:" >&2
    cat "$scratch/err" >&2
    exit 1
  }
done
[ -f "run-levels/Result Contour detection 4 Levels Without Masque/ContoursL1.bmp" ]
[ -f "run-patterns/Result Contour detection ALL Levels Without Masque/HRB14.bmp" ]
echo "installed tree works"
