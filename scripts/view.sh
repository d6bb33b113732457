#!/usr/bin/env bash
# Installs what is missing, builds, and starts the result viewer on
# 127.0.0.1 with out/view/ as its working directory (unless --workdir says
# otherwise); open the address it prints. Options go to the viewer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" >/dev/null
mkdir -p "$root/out/view"
exec "$root/build/bin/contour" view --workdir "$root/out/view" "$@"
