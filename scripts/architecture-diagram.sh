#!/usr/bin/env bash
# Draws the diagram of docs/architecture.md from the build itself: CMake's
# graph of the project's libraries and programs (what CMakeGraphVizOptions.cmake
# keeps of it) in docs/architecture.dot, rendered by Graphviz's dot into
# docs/architecture.svg. The test ArchitectureDiagramIsCurrent fails when the
# build and docs/architecture.dot differ; run this script then.
#   scripts/architecture-diagram.sh           rewrite both files
#   scripts/architecture-diagram.sh --dot F   only write the graph to F
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# The product alone, as an install builds it: no tests, benchmarks or fuzz
# targets, with the viewer and the Python module.
cmake -S "$root" -B "$scratch/build" -DBUILD_TESTING=OFF -DCONTOUR_BENCHMARKS=OFF \
  -DCONTOUR_VIEWER=ON -DCONTOUR_PYTHON=ON --graphviz="$scratch/graph.dot" >/dev/null
graph="$scratch/graph.dot"

if [ "${1:-}" = --dot ]; then
  cp "$graph" "${2:?usage: architecture-diagram.sh --dot FILE}"
  exit 0
fi
if ! command -v dot >/dev/null; then
  echo "Installing: graphviz" >&2
  as_root=()
  [ "$(id -u)" -ne 0 ] && as_root=(sudo)
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends graphviz >/dev/null
fi
cp "$graph" "$root/docs/architecture.dot"
dot -Tsvg "$graph" -o "$root/docs/architecture.svg"
echo "docs/architecture.dot and docs/architecture.svg made from the build"
