#!/usr/bin/env bash
# Browser test of the viewer: installs what it needs (Chromium, Node.js and
# npm from Debian when missing, the test's npm packages from its lockfile),
# builds, starts the viewer on a free loopback port with a fresh working
# directory, runs the Playwright test with node's test runner, and stops the
# viewer. Screenshots go to build/browser-test/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
tests="$root/tests/viewer/browser"

install_missing() {
  local missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local as_root=()
  [ "$(id -u)" -ne 0 ] && as_root=(sudo)
  echo "Installing: ${missing[*]}" >&2
  "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
}

"$root/scripts/install-deps.sh"
[ -x /usr/bin/chromium ] || install_missing chromium
command -v node >/dev/null || install_missing nodejs
command -v npm >/dev/null || install_missing npm

"$root/scripts/build.sh" >/dev/null
(cd "$tests" && npm ci --no-audit --no-fund --loglevel=error)

out="$root/build/browser-test"
rm -rf "$out"
mkdir -p "$out/workdir"
viewer="$root/build/bin/contour"

"$viewer" view --port 0 --workdir "$out/workdir" >"$out/viewer.log" 2>&1 &
viewer_pid=$!
trap 'kill "$viewer_pid" 2>/dev/null || true; wait "$viewer_pid" 2>/dev/null || true' EXIT

# The viewer prints its address once it listens.
address=""
for _ in $(seq 1 300); do
  address="$(grep -o 'http://127\.0\.0\.1:[0-9]*/' "$out/viewer.log" || true)"
  [ -n "$address" ] && break
  kill -0 "$viewer_pid" 2>/dev/null || { cat "$out/viewer.log" >&2; exit 1; }
  sleep 0.1
done
[ -n "$address" ] || { echo "the viewer did not start" >&2; exit 1; }

cd "$tests"
VIEW_URL="$address" VIEW_WORKDIR="$out/workdir" VIEW_SCREENSHOTS="$out" \
  timeout 600 node --test view.test.mjs
