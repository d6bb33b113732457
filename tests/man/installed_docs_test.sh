#!/usr/bin/env bash
# Installs the project into a temporary prefix and checks that the manual
# page and the bash completion are where man(1) and bash-completion look for
# them: `man contour` finds the page through the prefix's share/man, and the
# installed completion registers itself for contour.
# Usage: installed_docs_test.sh BUILD_DIR
set -euo pipefail
build="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/prefix"

cmake --install "$build" --prefix "$prefix" > /dev/null
page="$prefix/share/man/man1/contour.1"
completion="$prefix/share/bash-completion/completions/contour"
[ -f "$page" ] || { echo "FAIL: share/man/man1/contour.1 not installed" >&2; exit 1; }
[ -f "$completion" ] || { echo "FAIL: share/bash-completion/completions/contour not installed" >&2; exit 1; }
cmp -s "$page" "$build/man/contour.1" || { echo "FAIL: the installed page is not the built one" >&2; exit 1; }

# man looks the page up by name in the installed tree.
MANWIDTH=80 LC_ALL=C.UTF-8 man -M "$prefix/share/man" -P cat contour > "$scratch/page.txt"
grep -q '^CONTOUR(1)' "$scratch/page.txt" || { echo "FAIL: man -M did not find contour(1)" >&2; exit 1; }

# bash-completion loads completions/NAME for the command NAME; a fresh
# shell that sources it must complete contour.
bash --norc --noprofile -c 'source "$1" && complete -p contour' _ "$completion" | grep -q -- '-F _contour' ||
  { echo "FAIL: the installed completion does not register contour" >&2; exit 1; }
echo "page and completion installed"
