#!/usr/bin/env bash
# No product carries the reference path: none of the functions that the
# reference library defines is found in the programs, the `contour`
# executables, libcontour or the Python module.
# Usage: product_symbols_test.sh REFERENCE_LIBRARY PRODUCT...
set -euo pipefail
reference="$1"
shift
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# The project's functions that the reference library defines (not the inline
# ones and template instances that any user of a header emits), by their
# mangled names (those of its anonymous namespaces left out: a product may
# have a helper of the same name of its own).
nm --defined-only "$reference" | awk '$2 ~ /^[Tt]$/ { print $3 }' |
  grep -E '^_ZN(7analogy|6levels|8patterns)' | grep -v '_GLOBAL__N_' | sort -u > "$scratch/reference"
[ -s "$scratch/reference" ] || { echo "FAIL: no functions found in $reference" >&2; exit 1; }

failures=0
for product in "$@"; do
  nm "$product" 2>/dev/null | awk '{ print $NF }' | sort -u > "$scratch/product"
  nm -D "$product" 2>/dev/null | awk '{ print $NF }' | sort -u >> "$scratch/product"
  found="$(sort -u "$scratch/product" | comm -12 - "$scratch/reference")"
  if [ -n "$found" ]; then
    echo "FAIL: $(basename "$product") contains the reference path:" >&2
    echo "$found" | c++filt | sed 's/^/  /' >&2
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] || exit 1
echo "$# products, none with any of $(wc -l < "$scratch/reference") reference functions"
