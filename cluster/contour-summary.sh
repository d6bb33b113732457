#!/usr/bin/env bash
# The verdict on a `contour` batch run as a Slurm job array
# (cluster/contour-array.sbatch), written to OUT/report.txt and printed.
# Submit it to run once the whole array has ended, whatever its tasks' fate:
#
#   sbatch --dependency=afterany:ARRAY_JOB_ID cluster/contour-summary.sh OUT N
#
# or run it by hand, `bash cluster/contour-summary.sh OUT N`, at any time.
#
# The verdict comes from the disk, not from the shards' files: the batch's
# command line, recorded by the array's tasks in OUT/.contour-shards/command,
# is run again with `--list --skip-done`, which names every image of the
# batch whose results are not all there under a done record that still holds
# (see `contour --skip-done`). Files of an earlier submission, or of a task
# that never ran, cannot hide an image. The N shards' JSON lines are read for
# the counts of their runs and for each image's reason.
#
# Exit status: 0 when every image of the batch has its results; 1 when one
# has not, or the batch cannot be listed (no recorded command, a folder that
# cannot be read); 2 when OUT or N is wrong. Needs bash, awk and `contour`
# (the one the tasks ran, or the one named by CONTOUR).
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
report="$out/report.txt"
work="$(mktemp -d "${TMPDIR:-/tmp}/contour-summary.XXXXXX")" || exit 2
trap 'rm -rf "$work"' EXIT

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

# The images of the batch still without their results, as JSON lines
# ({"event":"listed",...}); `listed` says whether the listing is whole.
listing="$work/listing.jsonl"
: >"$listing"
listed=false
command_line="not recorded (no $shards/command: the tasks were not run by contour-array.sbatch)"
if [[ -f $shards/command ]]; then
  mapfile -d '' -t recorded <"$shards/command"
  if ((${#recorded[@]} < 5)); then
    command_line="unreadable ($shards/command holds ${#recorded[@]} words)"
  else
    directory="${recorded[0]}"
    contour="${CONTOUR:-${recorded[1]}}"
    program="${recorded[2]}"
    batch_out="${recorded[3]}"
    arguments=("${recorded[@]:4}")
    printf -v command_line '%q ' "$contour" "$program" --out "$batch_out" "${arguments[@]}"
    command_line="cd $(printf '%q' "$directory") && ${command_line% }"
    list_status=0
    (cd "$directory" && "$contour" "$program" --out "$batch_out" --list --skip-done --json \
      "${arguments[@]}") >"$listing" 2>"$work/listing.err" || list_status=$?
    if ((list_status == 0)); then
      listed=true
    else
      command_line+=" -- cannot list the batch (status $list_status): $(head -n 3 "$work/listing.err" | tr '\n' ' ')"
    fi
  fi
fi

{
  echo "contour batch: $out"
  echo "command: $command_line"
  finished=$((count - ${#missing[@]} - ${#unfinished[@]}))
  echo "shards: $count, finished: $finished; unfinished shards: ${unfinished[*]:-none};" \
    "missing shards: ${missing[*]:-none}"
  # The lines are the flat objects of `contour --json`; a string field is
  # taken as it stands there, JSON escapes and all. An image is known by its
  # working directory; its last line in the shards' files gives its reason.
  awk -v listing="$listing" '
    function field(name,    pattern) {
      pattern = "\"" name "\":\"([^\"\\\\]|\\\\.)*\""
      if (!match($0, pattern)) return ""
      return substr($0, RSTART + length(name) + 4, RLENGTH - length(name) - 5)
    }
    function key() { return field("workdir") "\t" field("workdir_bytes") }
    FILENAME != listing && /"event":"image"/ {
      status = field("status")
      count[status]++
      images++
      last[key()] = status
      reason[key()] = field("reason")
    }
    FILENAME == listing && /"event":"listed"/ {
      k = key()
      # A shard line that says done (of an earlier submission, or before
      # the results changed) does not count against the disk.
      status = !(k in last) ? "not run" : last[k] == "failed" || last[k] == "interrupted" ? last[k] : "not done"
      left[++nleft] = status "\t" field("image") "\t" field("workdir") "\t" (status == last[k] ? reason[k] : "")
    }
    END {
      printf "images: %d, done: %d (%d now, %d skipped as done before), failed: %d, interrupted: %d\n",
             images, count["done"] + count["skipped"], count["done"], count["skipped"],
             count["failed"], count["interrupted"]
      printf "images without results: %d\n", nleft
      for (k = 1; k <= nleft; k++) print left[k]
    }' "${files[@]}" "$listing"
} >"$report.partial"
mv -f "$report.partial" "$report"
cat "$report"

if [[ $listed != true ]] || [[ -s $listing ]]; then
  exit 1
fi
exit 0
