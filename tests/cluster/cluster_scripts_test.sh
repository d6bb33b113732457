#!/usr/bin/env bash
# The cluster scripts without Slurm: the array script's task body run as
# Slurm would run it (SLURM_ARRAY_TASK_ID and friends in the environment),
# and the summary over what the tasks left:
#   - shard files of an earlier submission that say every image is done do
#     not hide the images of a task that never ran: the summary names them and
#     ends with 1;
#   - a partial resubmission (one task, CONTOUR_SHARDS) does the rest, and the
#     summary ends with 0;
#   - a result gone after the batch makes the summary name its image again;
#   - a task stopped by SIGTERM, sent as Slurm sends it to every process of
#     the task, keeps its lines as shard-K.unfinished.jsonl.
#
#   cluster_scripts_test.sh CONTOUR SOURCE_DIR
set -euo pipefail
contour="$1"
source_dir="$2"
array="$source_dir/cluster/contour-array.sbatch"
summary="$source_dir/cluster/contour-summary.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/contour-cluster-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0

check() {
  local what="$1"
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what" >&2
    failures=$((failures + 1))
  fi
}

# Task K of an array of COUNT tasks, run as Slurm runs it; its status.
task() {
  local index="$1" count="$2"
  shift 2
  local status=0
  env SLURM_ARRAY_TASK_ID="$index" SLURM_ARRAY_TASK_COUNT="$count" CONTOUR="$contour" \
    bash "$array" levels runs photos "$@" 2>>"$work/tasks.err" || status=$?
  echo "$status"
}

summarise() {
  local status=0
  bash "$summary" runs 2 >"$work/summary.out" 2>&1 || status=$?
  echo "$status"
}

mkdir photos
for name in a b c d e f; do cp "$source_dir/samples/sample.png" "photos/$name.png"; done

# ---- an earlier submission's files hide nothing --------------------------------------

[[ $(task 0 2) == 0 ]] || { cat "$work/tasks.err" >&2; exit 1; }
# Shard 1 as an earlier submission left it: every image of the batch done.
{
  for name in a b c d e f; do
    printf '{"event":"image","image":"photos/%s.png","workdir":"%s/runs/%s","status":"done"}\n' \
      "$name" "$work" "$name"
  done
  echo '{"event":"summary","images":6,"done":6,"failed":0}'
} >runs/.contour-shards/shard-1.jsonl
left_out="$("$contour" levels --out runs photos --shard 1/2 --list | cut -f1 | sort)"
check "shard 1 holds an image" test -n "$left_out"
status="$(summarise)"
check "the summary of a batch whose task 1 never ran ends with 1 (got $status)" test "$status" = 1
named=0
while IFS= read -r image; do
  grep -q "^not done	$image	" runs/report.txt && named=$((named + 1))
done <<<"$left_out"
check "the summary names each image of shard 1" test "$named" = "$(wc -l <<<"$left_out")"
check "the summary counts them" grep -qx "images without results: $(wc -l <<<"$left_out")" runs/report.txt

# ---- a partial resubmission does the rest ---------------------------------------------------

status="$(CONTOUR_SHARDS=2 task 1 1)"
check "task 1 alone, with CONTOUR_SHARDS, ends with 0 (got $status)" test "$status" = 0
status="$(summarise)"
check "the summary of the whole batch ends with 0 (got $status)" test "$status" = 0
check "the summary names no image" grep -qx "images without results: 0" runs/report.txt
check "the summary read both shards" grep -q "shards: 2, finished: 2;" runs/report.txt

# ---- a result gone ---------------------------------------------------------------------------

rm "runs/c/Result Contour detection 4 Levels Without Masque/ContoursL3.bmp"
status="$(summarise)"
check "the summary after a result went ends with 1 (got $status)" test "$status" = 1
check "the summary names its image" grep -q "^not done	photos/c.png	$work/runs/c	" runs/report.txt

# ---- no recorded command ---------------------------------------------------------------------

mkdir -p old/.contour-shards
cp runs/.contour-shards/shard-*.jsonl old/.contour-shards/
status=0
bash "$summary" old 2 >/dev/null 2>&1 || status=$?
check "the summary without a recorded command ends with 1 (got $status)" test "$status" = 1
check "it says why" grep -q "^command: not recorded" old/report.txt

# ---- a task stopped by SIGTERM ---------------------------------------------------------------

# A `contour` that reports one image, then waits to be stopped and reports
# the one it was running as interrupted, as `contour --json` does.
cat >"$work/slow-contour" <<'FAKE'
#!/usr/bin/env bash
trap 'echo "{\"event\":\"image\",\"image\":\"photos/b.png\",\"workdir\":\"runs/b\",\"status\":\"interrupted\"}"; exit 143' TERM
echo '{"event":"image","image":"photos/a.png","workdir":"runs/a","status":"done"}'
sleep 60 &
wait $!
FAKE
chmod +x "$work/slow-contour"
mkdir stopped
# Its own process group, which the signal goes to, as Slurm's goes to every
# process of the task.
setsid env SLURM_ARRAY_TASK_ID=1 SLURM_ARRAY_TASK_COUNT=2 CONTOUR="$work/slow-contour" \
  bash "$array" levels stopped photos 2>/dev/null &
runner=$!
for ((tries = 0; tries < 600; tries++)); do
  compgen -G "stopped/.contour-shards/shard-1.jsonl.*.partial" >/dev/null &&
    grep -q '"status":"done"' stopped/.contour-shards/shard-1.jsonl.*.partial 2>/dev/null && break
  sleep 0.05
done
start=$SECONDS
kill -TERM -- "-$runner"
stopped_status=0
wait "$runner" || stopped_status=$?
check "the stopped task ends at once, with 143 (got $stopped_status after $((SECONDS - start)) s)" \
  test "$stopped_status" = 143 -a $((SECONDS - start)) -lt 30
check "the stopped task leaves shard-1.unfinished.jsonl" test -f stopped/.contour-shards/shard-1.unfinished.jsonl
check "with the lines of its stop" grep -q '"status":"interrupted"' stopped/.contour-shards/shard-1.unfinished.jsonl
check "and no partial file" test -z "$(compgen -G 'stopped/.contour-shards/*.partial' || true)"
# The summary lists the batch with the real `contour`, not the stand-in the
# task ran.
CONTOUR="$contour" bash "$summary" stopped 2 >/dev/null 2>&1 || true
check "the summary names the shard unfinished" grep -q "unfinished shards: 1;" stopped/report.txt

if ((failures > 0)); then
  echo "cluster scripts: $failures failed" >&2
  exit 1
fi
echo "cluster scripts: all passed"
