#!/usr/bin/env bash
# Gathers the JSON lines of the N shards of a `contour` batch run as a Slurm
# job array (cluster/contour-array.sbatch) into one report, OUT/report.txt,
# and prints it. Submit it to run once the whole array has ended, whatever
# its tasks' fate:
#
#   sbatch --dependency=afterany:ARRAY_JOB_ID cluster/contour-summary.sh OUT N
#
# or run it by hand, `bash cluster/contour-summary.sh OUT N`, at any time.
# Exit status: 0 when every shard finished and no image failed, 1 when an
# image failed or was interrupted or a shard did not finish, 2 when OUT or N
# is wrong. Needs bash and awk only.
#SBATCH --job-name=contour-summary
#SBATCH --cpus-per-task=1
set -uo pipefail

if [[ $# -ne 2 || ! $2 =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 OUT N" >&2
  exit 2
fi
out="$1"
count="$2"
shards="$out/.contour-shards"
if [[ ! -d $shards ]]; then
  echo "contour-summary: no shard output in $shards" >&2
  exit 2
fi

# Per shard: its complete file, else its unfinished one, else nothing. A
# file without the summary line is unfinished whatever its name (another
# runner may write shard-K.jsonl directly).
files=()
missing=()
unfinished=()
for ((k = 0; k < count; k++)); do
  if [[ -f $shards/shard-$k.jsonl ]]; then
    files+=("$shards/shard-$k.jsonl")
    grep -q '"event":"summary"' "$shards/shard-$k.jsonl" || unfinished+=("$k")
  elif [[ -f $shards/shard-$k.unfinished.jsonl ]]; then
    files+=("$shards/shard-$k.unfinished.jsonl")
    unfinished+=("$k")
  else
    missing+=("$k")
  fi
done

report="$out/report.txt"
{
  echo "contour batch: $out"
  finished=$((count - ${#missing[@]} - ${#unfinished[@]}))
  echo "shards: $count, finished: $finished; unfinished shards: ${unfinished[*]:-none};" \
    "missing shards: ${missing[*]:-none}"
  # The lines are the flat objects of `contour --json`; a string field is
  # taken as it stands there, JSON escapes and all.
  if ((${#files[@]} > 0)); then
    awk '
      function field(name,    pattern) {
        pattern = "\"" name "\":\"([^\"\\\\]|\\\\.)*\""
        if (!match($0, pattern)) return ""
        return substr($0, RSTART + length(name) + 4, RLENGTH - length(name) - 5)
      }
      /"event":"image"/ {
        status = field("status")
        count[status]++
        images++
        if (status == "failed" || status == "interrupted")
          problems[++nproblems] = status "\t" field("image") "\t" field("workdir") "\t" field("reason")
      }
      END {
        printf "images: %d, done: %d (%d now, %d skipped as done before), failed: %d, interrupted: %d\n",
               images, count["done"] + count["skipped"], count["done"], count["skipped"],
               count["failed"], count["interrupted"]
        printf "failed images: %d\n", nproblems
        for (k = 1; k <= nproblems; k++) print problems[k]
      }' "${files[@]}"
  else
    echo "images: 0, done: 0 (0 now, 0 skipped as done before), failed: 0, interrupted: 0"
    echo "failed images: 0"
  fi
} >"$report.partial"
mv -f "$report.partial" "$report"
cat "$report"

if ((${#missing[@]} + ${#unfinished[@]} > 0)) || ! grep -q '^failed images: 0$' "$report" ||
  ! grep -q ', interrupted: 0$' "$report"; then
  exit 1
fi
exit 0
