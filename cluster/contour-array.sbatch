#!/usr/bin/env bash
# One task of a Slurm job array that runs a `contour` batch: task K of an
# array submitted as --array=0-(N-1) runs shard K/N of the batch.
#
#   sbatch --array=0-15 cluster/contour-array.sbatch PROGRAM OUT IMAGE|FOLDER... [OPTION...]
#
# PROGRAM is levels or patterns; OUT the shared --out tree (on a file system
# every node sees); the rest goes to `contour` as it is (--recursive,
# --format, --only, ...). Every task writes into OUT with --skip-done, so a
# task that is requeued or submitted again does only what is missing. It
# records the batch's command line in OUT/.contour-shards/command, from which
# the summary (cluster/contour-summary.sh) finds on the disk every image
# without its results, and writes its JSON lines to
# OUT/.contour-shards/shard-K.jsonl, which the summary reads for the reasons.
# A task stopped by a signal (scancel, the time limit: Slurm sends SIGTERM to
# every process of the task) waits for `contour` to stop its images and keeps
# its lines as shard-K.unfinished.jsonl.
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

# The batch's command line, each word ended by a NUL: the directory it runs
# in (its paths may be relative), the `contour` it runs, the program, OUT and
# the rest. Every task writes the same; written beside and renamed, so that
# the summary never reads half of it.
contour_path="$(command -v -- "$contour")" || fail "cannot find $contour"
[[ $contour_path == /* ]] || contour_path="$PWD/$contour_path"
command_file="$shards/command"
printf '%s\0' "$PWD" "$contour_path" "$program" "$out" "$@" >"$command_file.$$.partial" &&
  mv -f "$command_file.$$.partial" "$command_file" || fail "cannot record the command in $command_file"

# Written beside, then renamed: the summary never reads half a shard's lines,
# and a task that dies leaves the previous complete file (or none).
partial="$shards/shard-$index.jsonl.$$.partial"

# A stop (Slurm's SIGTERM at scancel or the time limit, reaching `contour`
# too) must not end this shell before `contour` has stopped its images and
# its lines are kept: the trap only notes it, and the waits below go on
# until `contour` has ended. The signal is not sent on: `contour` takes a
# second one as the order to kill its programs.
stop_signal=""
trap 'stop_signal=TERM' TERM
trap 'stop_signal=INT' INT
trap 'stop_signal=HUP' HUP
"$contour" "$program" --out "$out" --shard "$index/$count" --skip-done --json \
  --jobs "${SLURM_CPUS_PER_TASK:-1}" "$@" >"$partial" &
child=$!
wait "$child"
status=$?
# A trapped signal ends the wait early; a child not yet reaped is waited for
# again.
while [[ -n $stop_signal ]] && kill -0 "$child" 2>/dev/null; do
  wait "$child"
  status=$?
done

if [[ -z $stop_signal ]] && ((status < 128)) && grep -q '"event":"summary"' "$partial"; then
  mv -f "$partial" "$shards/shard-$index.jsonl"
  rm -f "$shards/shard-$index.unfinished.jsonl"
else
  # Stopped (a signal, here or to `contour`), or no summary line (refused,
  # killed): keep the lines under the name the summary takes for an
  # unfinished shard; an earlier complete file no longer says how the shard
  # stands.
  mv -f "$partial" "$shards/shard-$index.unfinished.jsonl"
  rm -f "$shards/shard-$index.jsonl"
fi
if [[ -n $stop_signal ]]; then
  echo "contour-array: shard $index/$count stopped by SIG$stop_signal (contour ended with status $status)" >&2
  trap - "$stop_signal"
  kill -s "$stop_signal" $$
fi
echo "contour-array: shard $index/$count ended with status $status" >&2
exit "$status"
