#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, only those
# that are missing. Runs apt-get as root (directly, or through sudo).
set -euo pipefail

packages=(build-essential cmake ninja-build pkg-config libopencv-dev libgtest-dev googletest libbenchmark-dev time
          libcpp-httplib-dev
          libxxhash-dev  # the content hash of done records
          libdeflate-dev  # the pair images of --format png
          libtiff-dev libwebp-dev  # --format tiff and webp
          go-md2man man-db groff-base  # make, render and check the manual page
          libimage-exiftool-perl  # the test that a kept PNG's provenance shows in exiftool
          libspng-dev libjpeg62-turbo-dev zlib1g-dev  # the row decoders, and the tests' encoders
          clang-14 libclang-rt-14-dev lld-14  # clang, libFuzzer for the fuzz targets, and its linker
          pybind11-dev python3-pybind11 python3-dev python3-numpy python3-pytest  # the Python module
          python3-venv python3-pip python3-opencv)  # its wheel test; bench/votes_vs_canny.py

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -ne 0 ] && as_root=(sudo)
echo "Installing: ${missing[*]}" >&2
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
