#!/usr/bin/env bash
# Installs the project into a temporary prefix and runs the Python module's
# tests on the installed module with the interpreter it was built for (not
# whichever python3 comes first on PATH). A missing NumPy or pytest, or no
# test collected (pytest's status 5), fails.
# Usage: run_pytest.sh BUILD_DIR SOURCE_DIR PYTHON MODULE_DIR_UNDER_PREFIX
set -euo pipefail
build="$1"
source="$2"
python="$3"
module_dir="$4"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/prefix"

cmake --install "$build" --prefix "$prefix" >/dev/null
export CONTOUR_PYTHON_DIR="$prefix/$module_dir"
export CONTOUR_BIN_DIR="$prefix/bin"
export CONTOUR_SAMPLE_PHOTO="$source/samples/sample.png"
export PYTHONPATH="$CONTOUR_PYTHON_DIR"
export PYTHONDONTWRITEBYTECODE=1

status=0
"$python" -m pytest -p no:cacheprovider -q --rootdir "$source/tests/python" \
  "$source/tests/python" || status=$?
if [ "$status" -eq 5 ]; then
  echo "pytest collected no tests" >&2
  exit 1
fi
exit "$status"
