#!/usr/bin/env bash
# Sources the bash completion of contour and calls its function as bash does
# on TAB (COMP_WORDS, COMP_CWORD, COMP_LINE, COMP_POINT), in a directory of
# made-up files, and compares what it offers with what a user should get.
# Usage: completion_test.sh COMPLETION_SCRIPT
set -uo pipefail
script="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export LC_ALL=C

# shellcheck source=/dev/null
source "$script" || { echo "FAIL: sourcing $script" >&2; exit 1; }
complete -p contour | grep -q -- '-F _contour' || { echo "FAIL: contour not registered" >&2; exit 1; }

cd "$scratch" || exit 1
mkdir folder 'two words' .hidden-folder
touch photo.png Shot.JPG scan.tiff notes.txt -- -dash.png folder/inner.png

passed=0
failed=0

# Splits LINE into COMP_WORDS as bash does by default: at blanks, and at '='
# (which COMP_WORDBREAKS holds) as a word of its own. A LINE ending in a
# blank completes a new, empty word.
words_of() {
  local line=$1
  read -ra COMP_WORDS <<< "${line//=/ = }"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  # "--format=" ends on the '=' word itself, as bash leaves it.
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
}

# expect LINE [OFFER...]: completing at the end of LINE offers exactly the
# OFFERs, in any order.
expect() {
  local line=$1
  shift
  words_of "$line"
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  _contour contour "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]:-}"
  local got wanted
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort)
  wanted=$(printf '%s\n' "$@" | sort)
  if [[ $got == "$wanted" ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: '$line<TAB>' offered [$(tr '\n' ' ' <<< "$got")], wanted [$(tr '\n' ' ' <<< "$wanted")]" >&2
  fi
}

# Subcommands and general options.
expect 'contour l' levels
expect 'contour ' levels patterns view
expect 'contour --v' --version
expect 'contour -' --help -h --version
expect 'contour frobnicate --' # an unknown command: nothing

# Options of each subcommand, not offered twice.
expect 'contour levels --fo' --follow-links --format
expect 'contour patterns --' --workdir --out --jobs --format --only --recursive --follow-links --skip-done \
  --json --quiet --shard --list --flat --help
expect 'contour levels --l' --list
expect 'contour levels --fl' --flat
expect 'contour levels --flat --f' --follow-links --format
expect 'contour levels --json --j' --jobs
expect 'contour levels --format=png --f' --follow-links --flat
expect 'contour levels -h -' --workdir --out -o --jobs -j --format --only --recursive -r --follow-links \
  --skip-done --json --quiet -q --shard --list --flat
expect 'contour view --' --port --workdir --bin-dir --help
expect 'contour view ' --port --workdir --bin-dir --help -h

# Short forms: offered with the long ones, and gone, with their long form,
# once used, alone or grouped (and the long form takes its short one along).
expect 'contour levels -' --workdir --out -o --jobs -j --format --only --recursive -r --follow-links \
  --skip-done --json --quiet -q --shard --list --flat --help -h
expect 'contour levels -rq -' --workdir --out -o --jobs -j --format --only --follow-links --skip-done \
  --json --shard --list --flat --help -h
expect 'contour levels --recursive -j 2 --out=x -q -' --workdir --format --only --follow-links \
  --skip-done --json --shard --list --flat --help -h
expect 'contour levels -rj4 -' --workdir --out -o --format --only --follow-links --skip-done --json \
  --quiet -q --shard --list --flat --help -h

# Values: formats (JPEG refused for the level maps), level and pair numbers,
# directories; nothing for a number to type.
expect 'contour patterns --format ' png tiff webp jpg bmp
expect 'contour levels --format ' png tiff webp bmp
expect 'contour patterns --format t' tiff
expect 'contour patterns --format=' png tiff webp jpg bmp
expect 'contour levels --format=w' webp
expect 'contour levels --only ' 1 2 3 4
expect 'contour levels --only 4,' 4,1 4,2 4,3
expect 'contour patterns --only 3,1' 3,1 3,10 3,11 3,12 3,13 3,14
# Hidden folders too, as bash offers them by default (match-hidden-files).
expect 'contour levels --workdir ' folder 'two words' .hidden-folder
expect 'contour levels --out f' folder
expect 'contour view --bin-dir ' folder 'two words' .hidden-folder
# A short option's value: in the next word, or in its own word after the
# letter (-oDIR), also at the end of a group (-rqoDIR); a switch takes none.
expect 'contour levels -o ' folder 'two words' .hidden-folder
expect 'contour levels -rqo f' folder
expect 'contour levels -ofo' -ofolder
expect 'contour levels -rqof' -rqofolder
expect 'contour levels -j '
expect 'contour levels -rj '
expect 'contour levels -q p' photo.png
expect 'contour levels --jobs '
expect 'contour levels --shard '
expect 'contour view --port '

# IMAGE operands: folders and image files, by name, whatever the case of
# their extension; only after "--" those that start with '-'.
expect 'contour levels ' folder 'two words' .hidden-folder photo.png Shot.JPG scan.tiff
expect 'contour patterns photo.png s' scan.tiff
expect 'contour levels folder/' folder/inner.png
expect 'contour levels -- -' -dash.png
expect 'contour levels -- --format ' folder 'two words' .hidden-folder photo.png Shot.JPG scan.tiff \
  -dash.png
expect 'contour view -- '

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
