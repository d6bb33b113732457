#!/usr/bin/env bash
# The build's wheel in a fresh virtual environment, without network: pip
# installs it, the package works from there (the same votes as the build
# tree's module), pip lists its files and uninstalls it leaving nothing. And
# the tree that `cmake --install` makes: pip lists its files from RECORD.
# Usage: wheel_venv_test.sh BUILD_DIR PYTHON VERSION MODULE_DIR_UNDER_PREFIX
set -euo pipefail
build="$1"
python="$2"
version="$3"
module_dir="$4"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INDEX=1 PYTHONDONTWRITEBYTECODE=1
unset PYTHONPATH

shopt -s nullglob
wheels=("$build"/python/dist/contour_analogy-"$version"-*.whl)
[ "${#wheels[@]}" -eq 1 ] || { echo "expected one wheel of $version, found: ${wheels[*]}" >&2; exit 1; }
wheel="${wheels[0]}"

# NumPy comes from the system's packages, as Debian's python3-numpy.
"$python" -m venv --system-site-packages "$scratch/venv"
venv_python="$scratch/venv/bin/python"
"$venv_python" -m pip install --no-deps -q "$wheel"

probe='
import sys, numpy as np, contour_analogy as c
image = np.random.default_rng(3).integers(0, 256, (60, 70, 3), dtype=np.uint8)
print(c.__file__)
np.save(sys.argv[1], c.votes(image, 2))
'
"$venv_python" -c "$probe" "$scratch/venv-votes.npy" > "$scratch/where.txt"
grep -q "^$scratch/venv/" "$scratch/where.txt" ||
  { echo "imported from $(cat "$scratch/where.txt"), not the environment" >&2; exit 1; }
PYTHONPATH="$build/python" "$python" -c "$probe" "$scratch/build-votes.npy" > /dev/null
"$python" -c 'import sys, numpy as np
assert (np.load(sys.argv[1]) == np.load(sys.argv[2])).all(), "votes differ"' \
  "$scratch/venv-votes.npy" "$scratch/build-votes.npy"

"$venv_python" -m pip show -f contour_analogy > "$scratch/show.txt"
for file in contour_analogy/__init__.py contour_analogy/__init__.pyi contour_analogy/py.typed \
            contour_analogy/libcontour.so.1; do
  grep -q "^  $file\$" "$scratch/show.txt" || { cat "$scratch/show.txt" >&2; echo "$file not listed" >&2; exit 1; }
done
grep -q "^Version: $version\$" "$scratch/show.txt"

"$venv_python" -m pip uninstall -y -q contour_analogy
site="$("$venv_python" -c 'import sysconfig; print(sysconfig.get_path("platlib"))')"
if compgen -G "$site/contour_analogy*" > /dev/null; then
  echo "left after uninstall: $(ls -d "$site"/contour_analogy*)" >&2
  exit 1
fi

# The installed tree: RECORD names every file, so pip lists them.
cmake --install "$build" --prefix "$scratch/prefix" > /dev/null
PYTHONPATH="$scratch/prefix/$module_dir" "$python" -m pip show -f contour_analogy > "$scratch/installed.txt"
for file in contour_analogy/__init__.py contour_analogy/py.typed "contour_analogy-$version.dist-info/RECORD"; do
  grep -q "^  $file\$" "$scratch/installed.txt" ||
    { cat "$scratch/installed.txt" >&2; echo "$file not listed for the installed tree" >&2; exit 1; }
done
grep -q '^  contour_analogy/_core\..*\.so$' "$scratch/installed.txt"
echo "wheel and installed tree work with pip"
