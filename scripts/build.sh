#!/usr/bin/env bash
# Configures and builds the project in build/ (Release, tests on).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cmake -S "$root" -B "$root/build" $("$root/scripts/cmake-generator.sh" "$root/build") -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
cmake --build "$root/build" -j "$(nproc)"
