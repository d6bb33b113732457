#!/usr/bin/env bash
# Renders the built contour(1) page as a reader gets it, with `man -l`, in a
# UTF-8 and in the plain C locale, and checks that groff has nothing to warn
# about, that no Markdown or roff is left in the text, that tables fit the
# 80 columns, that mandb can read its NAME line, that each form of the
# command has its own SYNOPSIS line, and that every section and every option
# of contour is there.
# Usage: man_page_test.sh PAGE
set -euo pipefail
export LC_ALL=C.UTF-8  # for the checks; each man run sets its own locale
page="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

for locale in C.UTF-8 C; do
  if ! LC_ALL=$locale MANWIDTH=80 man --warnings=w -l -P cat "$page" \
    > "$scratch/$locale.txt" 2> "$scratch/$locale.err"; then
    fail "man -l failed in the $locale locale"
  fi
  if [ -s "$scratch/$locale.err" ]; then
    fail "warnings in the $locale locale:"
    cat "$scratch/$locale.err" >&2
  fi
done
text="$scratch/C.UTF-8.txt"

# A man page without its NAME line in the form "name \- summary" is left out
# of whatis and apropos.
lexgrog "$page" | grep -q '"contour - ' || fail "lexgrog cannot read the NAME line: $(lexgrog "$page")"

for section in NAME SYNOPSIS DESCRIPTION OPTIONS OUTPUT "JSON LINES" "EXIT STATUS" FILES ENVIRONMENT \
  EXAMPLES "SEE ALSO"; do
  grep -qx "$section" "$text" || fail "no section $section"
done

# Each form of the command starts a line of its own in the SYNOPSIS (the
# source breaks those lines with two trailing spaces, which an editor may
# strip).
for form in "contour levels|patterns IMAGE \\[" "contour levels|patterns IMAGE\\.\\.\\." "contour view" \
  "contour COMMAND --help" "contour --help"; do
  sed -n '/^SYNOPSIS/,/^DESCRIPTION/p' "$text" | grep -qE "^ +${form}" ||
    fail "the SYNOPSIS form '${form}' does not start a line"
done

# Options as words of their own: not part of a longer option.
for option in --workdir --out --jobs --format --only --recursive --follow-links --skip-done --json \
  --quiet --shard --list --flat --port --bin-dir --help -h -o -j -r -q --version --name=VALUE; do
  grep -qE -- "(^|[^-[:alnum:]])${option}([^-[:alnum:]]|\$)" "$text" || fail "option $option missing"
done
grep -qE -- "(^|[[:space:]])--([[:space:]]|\$)" "$text" || fail "'--' (end of options) missing"
for format in png tiff webp jpg bmp; do
  grep -qE -- "--format .*\\b${format}\\b" "$text" || fail "format $format missing from --format"
done
for variable in PATH TERM; do
  grep -qE "^ +${variable}( |\$)" "$text" || fail "environment variable $variable missing"
done

# Markup that reached the reader: Markdown marks or roff escapes and requests.
if grep -nE '\*\*|`|\\f[BIRP(]|\\-|\\e|\\&|\\\[|^ *\.(PP|TP|IP|SH|SS|TS|TE|nf|fi|RS|RE|br)\b' "$text" >&2; then
  fail "markup left in the rendered text (above)"
fi

# Table rows (between the box's borders) fit in 80 columns.
while IFS= read -r line; do
  case "$line" in
    *│*) [ "${#line}" -le 80 ] || fail "table row wider than 80 columns: $line" ;;
  esac
done < "$text"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "contour.1 renders cleanly"
