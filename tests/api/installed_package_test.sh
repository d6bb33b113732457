#!/usr/bin/env bash
# Installs the project into a temporary prefix and uses the library from
# there as another project would: examples/ configured and built with
# find_package(contour) (CMake package) and again with pkg-config, and the
# README's own example built with the README's own pkg-config line, all with
# warnings as errors (OpenCV's headers must come in as system headers), then
# run on the sample photograph. Nothing from the build tree may leak in.
# Usage: installed_package_test.sh BUILD_DIR SOURCE_DIR [COMPILER_FLAGS [COMPILER]]
# COMPILER_FLAGS: the sanitizer flags of an instrumented build, if any;
# COMPILER: the C++ compiler the library was built with (its sanitizer
# runtime must be the example's), g++ by default.
set -euo pipefail
build="$1"
source="$2"
flags="${3:-}"
compiler="${4:-g++}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/prefix"

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir="$(find "$prefix" -name 'libcontour.so' -printf '%h\n' | head -n 1)"
[ -n "$libdir" ] || { echo "libcontour.so not installed" >&2; exit 1; }
for file in include/contour/contour.hpp include/contour/version.hpp share/doc/contour_analogy/LICENSE; do
  [ -f "$prefix/$file" ] || { echo "$file not installed" >&2; exit 1; }
done
[ -f "$libdir/cmake/contour/contourConfig.cmake" ] || { echo "CMake package not installed" >&2; exit 1; }
[ -f "$libdir/pkgconfig/contour.pc" ] || { echo "pkg-config file not installed" >&2; exit 1; }

# The installed library must not need the programs' file hand-off or decoders.
if ldd "$libdir/libcontour.so" | grep -E 'spng|jpeg' >&2; then
  echo "libcontour.so links an image decoder" >&2
  exit 1
fi

photo="$source/samples/sample.png"

# find_package(contour) with only the prefix to go by.
cmake -S "$source/examples" -B "$scratch/example" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$compiler" \
  -DCMAKE_CXX_FLAGS="$flags -Wall -Wextra -Werror" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  >"$scratch/configure.log" 2>&1 ||
  { cat "$scratch/configure.log" >&2; exit 1; }
cmake --build "$scratch/example" >"$scratch/build.log" 2>&1 ||
  { cat "$scratch/build.log" >&2; exit 1; }
"$scratch/example/contour_example" "$photo" "$scratch/cmake-L4.bmp"

# The example's usage line on wrong arguments, status 2.
status=0
"$scratch/example/contour_example" 2>"$scratch/usage.txt" || status=$?
[ "$status" -eq 2 ] && grep -qx 'usage: contour_example PHOTO OUTPUT.bmp' "$scratch/usage.txt" ||
  { echo "contour_example without arguments: status $status, '$(cat "$scratch/usage.txt")'" >&2; exit 1; }

# pkg-config, the prefix found from the .pc file's own place.
PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --exists contour
# shellcheck disable=SC2046,SC2086  # the flags are words
"$compiler" -std=c++20 $flags -o "$scratch/pkg-example" "$source/examples/contour_example.cpp" \
  $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs contour) -lopencv_imgcodecs
LD_LIBRARY_PATH="$libdir" "$scratch/pkg-example" "$photo" "$scratch/pkg-L4.bmp"

# The README's example (the C++ block of "Use it from code") with the README's
# pkg-config line, word for word, but for the compiler and warnings as errors.
readme="$source/README.md"
mkdir "$scratch/readme"
awk '/^## Use it from code/ {section = 1} section && /^```cpp$/ {code = 1; next}
     code && /^```$/ {exit} code {print}' "$readme" > "$scratch/readme/app.cpp"
grep -q 'contour::levelMap' "$scratch/readme/app.cpp" ||
  { echo "no C++ example found in README.md" >&2; exit 1; }
line="$(grep -E '^    g\+\+ .*\$\(pkg-config --cflags --libs contour\)$' "$readme" | head -n 1 | sed 's/^    //')"
[ -n "$line" ] || { echo "no pkg-config line found in README.md" >&2; exit 1; }
line="${line/#g++/$compiler -Wall -Wextra -Werror $flags}"
(cd "$scratch/readme" && export PKG_CONFIG_PATH="$libdir/pkgconfig" && eval "$line") ||
  { echo "the README's example does not build with: $line" >&2; exit 1; }
(cd "$scratch/readme" && LD_LIBRARY_PATH="$libdir" ./app "$photo" > out.txt)
grep -qx "libcontour $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --modversion contour): [0-9]* contour pixels" \
  "$scratch/readme/out.txt" || { echo "README example printed: $(cat "$scratch/readme/out.txt")" >&2; exit 1; }
cp "$scratch/readme/surest.bmp" "$scratch/readme-L4.bmp"

# OpenCV's BMP encoder and the programs lay a BMP out byte for byte alike, so
# both examples' maps must be the installed contour_levels' ContoursL4.bmp.
mkdir "$scratch/run"
echo "$photo" > "$scratch/run/src"
(cd "$scratch/run" && "$prefix/bin/contour_levels")
expected="$scratch/run/Result Contour detection 4 Levels Without Masque/ContoursL4.bmp"
for made in cmake-L4.bmp pkg-L4.bmp readme-L4.bmp; do
  cmp "$expected" "$scratch/$made" || { echo "$made differs from ContoursL4.bmp" >&2; exit 1; }
done
echo "installed package works"
