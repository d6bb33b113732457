#!/usr/bin/env bash
# Installs what is missing, builds, and runs both programs on the sample image
# through the hand-off, in the working directory out/sample/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" >/dev/null

workdir="$root/out/sample"
mkdir -p "$workdir"
sample="$root/samples/sample.png"

for program in contour_levels contour_patterns; do
  binary="$(find "$root/build" -type f -name "$program" -perm -u+x | head -n 1)"
  printf '%s\n' "$sample" > "$workdir/src"
  (cd "$workdir" && "$binary")
done

echo
echo "Results:"
echo "  $workdir/Result Contour detection 4 Levels Without Masque/ (ContoursL4.bmp .. ContoursL1.bmp)"
echo "  $workdir/Result Contour detection ALL Levels Without Masque/ (HRB1.bmp .. HRB14.bmp)"
