#!/usr/bin/env bash
# Prints the generator option for a build tree: Ninja for a new tree when it
# is installed (it compiles a target's sources while the libraries it links
# are still being built, which keeps both processors busy), nothing for a
# tree already configured (CMake refuses to change a tree's generator).
# Usage: cmake-generator.sh BUILD_DIR
set -euo pipefail
if [ ! -f "$1/CMakeCache.txt" ] && command -v ninja >/dev/null; then
  echo "-GNinja"
fi
