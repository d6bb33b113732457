#!/usr/bin/env bash
# One task of a Slurm job array that runs a `contour` batch: task K of an
# array submitted as --array=0-(N-1) runs shard K/N of the batch.
#
#   sbatch --array=0-15 cluster/contour-array.sbatch PROGRAM OUT IMAGE|FOLDER... [OPTION...]
#
# PROGRAM is levels or patterns; OUT the shared --out tree (on a file system
# every node sees); the rest goes to `contour` as it is (--recursive,
# --format, --only, ...). Every task writes into OUT with --skip-done, so a
# task that is requeued or submitted again does only what is missing, and
# writes its JSON lines to OUT/.contour-shards/shard-K.jsonl for the summary
# (cluster/contour-summary.sh).
#
# Environment: CONTOUR, the `contour` to run (default: the one on PATH);
# CONTOUR_SHARDS, the number of shards N (default: the array's task count;
# set it when the array holds only some of the tasks, e.g. --array=3 to run
# shard 3 of 16 again).
#SBATCH --job-name=contour
#SBATCH --cpus-per-task=1
#SBATCH --requeue
set -uo pipefail

fail() {
  echo "contour-array: $*" >&2
  exit 2
}

[[ $# -ge 3 ]] || fail "usage: sbatch --array=0-(N-1) $0 PROGRAM OUT IMAGE|FOLDER... [OPTION...]"
[[ -n ${SLURM_ARRAY_TASK_ID:-} ]] || fail "not an array task: submit with sbatch --array=0-(N-1)"
program="$1"
out="$2"
shift 2
index="$SLURM_ARRAY_TASK_ID"
count="${CONTOUR_SHARDS:-${SLURM_ARRAY_TASK_COUNT:-}}"
[[ $count =~ ^[1-9][0-9]*$ ]] || fail "the number of shards is unknown: set CONTOUR_SHARDS"
((index < count)) || fail "task $index is past the last shard $((count - 1)): the array must be 0-$((count - 1))"
contour="${CONTOUR:-contour}"

shards="$out/.contour-shards"
mkdir -p "$shards" || fail "cannot create $shards"
# Written beside, then renamed: the summary never reads half a shard's lines,
# and a task that dies leaves the previous complete file (or none).
partial="$shards/shard-$index.jsonl.$$.partial"
"$contour" "$program" --out "$out" --shard "$index/$count" --skip-done --json \
  --jobs "${SLURM_CPUS_PER_TASK:-1}" "$@" >"$partial"
status=$?
if grep -q '"event":"summary"' "$partial"; then
  mv -f "$partial" "$shards/shard-$index.jsonl"
  rm -f "$shards/shard-$index.unfinished.jsonl"
else
  # No summary line: stopped (time limit, cancelled) or refused; keep the
  # lines for a person, under a name the summary does not take as complete.
  mv -f "$partial" "$shards/shard-$index.unfinished.jsonl"
fi
echo "contour-array: shard $index/$count ended with status $status" >&2
exit "$status"
