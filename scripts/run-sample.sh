#!/usr/bin/env bash
# Installs what is missing, builds, and runs both programs on the sample image
# through the `contour` front end, in the working directory out/sample/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" >/dev/null

sample="$root/samples/sample.png"
contour="$root/build/bin/contour"
workdir="$root/out/sample"

"$contour" levels "$sample" --workdir "$workdir"
"$contour" patterns "$sample" --workdir "$workdir"
