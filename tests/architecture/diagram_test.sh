#!/usr/bin/env bash
# The diagram of docs/architecture.md is the build's own: CMake's graph of
# the project's libraries and programs must be the one in
# docs/architecture.dot. When they differ, scripts/architecture-diagram.sh
# redraws it.
# Usage: diagram_test.sh SOURCE_DIR
set -euo pipefail
source="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
bash "$source/scripts/architecture-diagram.sh" --dot "$scratch/graph.dot"
if ! diff -u "$source/docs/architecture.dot" "$scratch/graph.dot"; then
  echo "FAIL: docs/architecture.dot is not the build's graph; run scripts/architecture-diagram.sh" >&2
  exit 1
fi
echo "the architecture diagram is the build's"
