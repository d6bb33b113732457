#!/usr/bin/env bash
# The cluster test: a real one-node Slurm on this machine runs a `contour`
# batch as a job array (cluster/contour-array.sbatch) and its summary job
# (cluster/contour-summary.sh), and the outcome is checked against the same
# batch run locally without shards:
#   - every image is done exactly once, by exactly one shard;
#   - every file of the results is byte-equal to the local batch's;
#   - the one unreadable image is reported failed, once, in the report, as
#     the one image without results;
#   - the array submitted again does nothing new.
# It installs slurm-wlm and munge from Debian when missing, starts munged,
# slurmctld and slurmd as root with their state in a temporary folder, and
# stops them (by the PIDs it started) and removes that folder at the end.
# Everything listens on and talks to 127.0.0.1 only.
#
# In CI it never skips: daemons that do not start fail the test, with their
# logs. Elsewhere CONTOUR_SKIP_SLURM_TEST=1 skips it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

if [[ ${CONTOUR_SKIP_SLURM_TEST:-} == 1 && ${CI:-} != true ]]; then
  echo "slurm-test: skipped (CONTOUR_SKIP_SLURM_TEST=1)"
  exit 0
fi

readonly shards=4
readonly wait_limit=300 # seconds, for each wait on the cluster

# ---- what is needed -----------------------------------------------------------

if ! command -v slurmctld >/dev/null || ! command -v slurmd >/dev/null ||
  ! command -v sbatch >/dev/null || ! command -v munged >/dev/null; then
  echo "slurm-test: installing slurm-wlm and munge from Debian"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends slurm-wlm munge >/dev/null
fi
"$root/scripts/build.sh" >/dev/null
contour="$root/build/bin/contour"
make_photo="$root/build/bench/make_photo"

state="$(mktemp -d /tmp/contour-slurm.XXXXXX)"
chmod 700 "$state"
pids=()  # the daemons this script started, in order
names=() # and their names

print_logs() {
  local log
  for log in "$state"/log/*; do
    [[ -f $log ]] || continue
    echo "==== $log" >&2
    tail -n 60 "$log" >&2
  done
}

# Cancels what is left in the queue, stops the daemons this script started
# (newest first, each by its PID, bounded), and removes the state.
cleanup() {
  local status=$? pid tries
  trap - EXIT
  if ((status != 0)); then
    echo "slurm-test: FAILED (status $status); the logs:" >&2
    print_logs
  fi
  if [[ -n ${SLURM_CONF:-} ]] && ((${#pids[@]} > 1)); then
    scancel --quiet --user=root 2>/dev/null || true
  fi
  for ((k = ${#pids[@]} - 1; k >= 0; k--)); do
    pid="${pids[k]}"
    kill -TERM "$pid" 2>/dev/null || continue
    for ((tries = 0; tries < 100; tries++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$state"
  exit "$status"
}
trap cleanup EXIT

fail() {
  echo "slurm-test: $*" >&2
  exit 1
}

# A daemon that has died fails the test at once, not at the end of a wait.
check_daemons() {
  local k
  for k in "${!pids[@]}"; do
    kill -0 "${pids[k]}" 2>/dev/null || fail "${names[k]} (pid ${pids[k]}) has exited"
  done
}

# Waits until the command succeeds, at most wait_limit seconds.
wait_for() {
  local what="$1" deadline=$((SECONDS + wait_limit))
  shift
  until "$@"; do
    check_daemons
    ((SECONDS < deadline)) || fail "timed out after ${wait_limit}s waiting for $what"
    sleep 1
  done
}

# A TCP port on 127.0.0.1 that nothing listens on, from `first` up.
free_port() {
  local port
  for ((port = $1; port < $1 + 200; port++)); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
  fail "no free port from $1"
}

# ---- munge ----------------------------------------------------------------------

mkdir -p "$state"/{munge,log,ctld,spool,jobs}
chmod 700 "$state/munge"
head -c 1024 /dev/urandom >"$state/munge/munge.key"
chmod 400 "$state/munge/munge.key"
munged --foreground --force --socket="$state/munge/munge.socket" \
  --key-file="$state/munge/munge.key" --pid-file="$state/munge/munged.pid" \
  --seed-file="$state/munge/munged.seed" --log-file="$state/log/munged.log" \
  >>"$state/log/munged.out" 2>&1 &
pids+=("$!")
names+=(munged)
wait_for "munged" test -S "$state/munge/munge.socket"

# ---- slurm.conf for this machine ---------------------------------------------
# Written from slurm.conf(5). The host's short name is the node and the
# controller, both pinned to 127.0.0.1 and bound to it, not to every
# interface. linuxproc/none/cons_tres need neither cgroups nor systemd.

host="$(hostname -s)"
# The daemons bind to the address the host name resolves to: it must be a
# loopback one, so that nothing listens beyond this machine.
address="$(getent ahostsv4 "$host" | awk 'NR == 1 {print $1}')"
[[ $address == 127.* ]] ||
  fail "'$host' resolves to '${address:-nothing}', not to a loopback address (see /etc/hosts)"
cpus="$(nproc)"
memory_mb=$(($(awk '/^MemTotal:/ {print $2}' /proc/meminfo) / 1024))
ctld_port="$(free_port 16817)"
slurmd_port="$(free_port $((ctld_port + 1)))"
export SLURM_CONF="$state/slurm.conf"
cat >"$SLURM_CONF" <<CONF
ClusterName=contourtest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
CommunicationParameters=NoCtldInAddrAny,NoInAddrAny
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$state/munge/munge.socket
StateSaveLocation=$state/ctld
SlurmdSpoolDir=$state/spool
SlurmctldPidFile=$state/slurmctld.pid
SlurmdPidFile=$state/slurmd.pid
SlurmctldLogFile=$state/log/slurmctld.log
SlurmdLogFile=$state/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/builtin
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
SwitchType=switch/none
MailProg=/bin/true
ReturnToService=2
SlurmdParameters=config_overrides
NodeName=$host NodeAddr=127.0.0.1 NodeHostname=$host CPUs=$cpus RealMemory=$memory_mb State=UNKNOWN
PartitionName=local Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF

slurmctld -D -i -f "$SLURM_CONF" >>"$state/log/slurmctld.out" 2>&1 &
pids+=("$!")
names+=(slurmctld)
slurmd -D -f "$SLURM_CONF" -N "$host" >>"$state/log/slurmd.out" 2>&1 &
pids+=("$!")
names+=(slurmd)

node_idle() { [[ $(sinfo --noheader --nodes="$host" --format=%t 2>/dev/null) == idle ]]; }
wait_for "the node to be idle" node_idle
echo "slurm-test: one-node Slurm up on $host ($cpus CPUs, $memory_mb MB), ports $ctld_port/$slurmd_port"

# ---- the photographs -------------------------------------------------------------
# Two folders with an image of the same name (so one of them is "a-2" in
# whichever shard runs it), a subfolder, and a PNG cut short: its signature
# makes it an image of the folder, and it cannot be read.

work="$state/work"
mkdir -p "$work/photos/2024" "$work/more"
cd "$work"
for k in 1 2 3 4 5 6 7 8; do "$make_photo" "photos/shot$k.png" 160 120 "$k"; done
for k in 1 2 3; do "$make_photo" "photos/2024/sea$k.png" 160 120 "$((k + 20))"; done
"$make_photo" photos/a.png 160 120 31
"$make_photo" more/a.png 160 120 32
"$make_photo" more/whole.png 160 120 33
head -c 200 more/whole.png >photos/cut.png
rm more/whole.png
readonly images=14 # 13 photographs and the cut one
batch=(levels "$work/runs" photos more --recursive)

# ---- the array and its summary -------------------------------------------------------

# True once the job (every task of an array) has ended; the controller keeps
# ended jobs for MinJobAge (300 s), so an ended job is still listed.
job_ended() {
  local states
  states="$(squeue --noheader --jobs="$1" --states=all --format=%T 2>/dev/null)" || return 1
  [[ -n $states ]] && ! grep -qvE '^(COMPLETED|FAILED|CANCELLED|TIMEOUT|OUT_OF_MEMORY|NODE_FAIL|PREEMPTED|BOOT_FAIL|DEADLINE)$' <<<"$states"
}

# Submits the array and the summary after it; waits for both.
run_array() {
  local array summary
  array="$(CONTOUR="$contour" sbatch --parsable --array="0-$((shards - 1))" \
    --output="$state/log/array-%A_%a.out" --chdir="$work" \
    "$root/cluster/contour-array.sbatch" "${batch[@]}")"
  summary="$(sbatch --parsable --dependency="afterany:$array" \
    --output="$state/log/summary-%j.out" --chdir="$work" \
    "$root/cluster/contour-summary.sh" "$work/runs" "$shards")"
  wait_for "array job $array" job_ended "$array"
  wait_for "summary job $summary" job_ended "$summary"
  [[ -f $work/runs/report.txt ]] || fail "the summary job wrote no report"
}

# "workdir status" of each image event of every shard's file.
shard_events() {
  cat "$work/runs/.contour-shards"/shard-*.jsonl |
    sed -n 's/.*"event":"image".*"workdir":"\([^"]*\)","status":"\([a-z]*\)".*/\1 \2/p' | sort
}

start=$SECONDS
run_array
array_seconds=$((SECONDS - start))
echo "slurm-test: array of $shards tasks and summary done in ${array_seconds}s"

for ((k = 0; k < shards; k++)); do
  [[ -f $work/runs/.contour-shards/shard-$k.jsonl ]] || fail "shard $k left no complete JSON lines"
done
first_round="$(shard_events)"
[[ $(wc -l <<<"$first_round") -eq $images ]] ||
  fail "expected $images image events, got: $first_round"
[[ $(cut -d' ' -f1 <<<"$first_round" | sort -u | wc -l) -eq $images ]] ||
  fail "an image ran in more than one shard: $first_round"
[[ $(grep -c ' done$' <<<"$first_round") -eq $((images - 1)) ]] ||
  fail "expected $((images - 1)) images done: $first_round"
if [[ $(grep -c ' failed$' <<<"$first_round") -ne 1 ]] || ! grep -q '/cut failed$' <<<"$first_round"; then
  fail "expected the cut image, and only it, failed: $first_round"
fi
report="$(cat "$work/runs/report.txt")"
[[ $(grep -c 'photos/cut.png' <<<"$report") -eq 1 ]] || fail "the report does not list the cut image once: $report"
grep -q "^images: $images, done: $((images - 1)) " <<<"$report" || fail "wrong counts in the report: $report"
grep -q "^images without results: 1$" <<<"$report" || fail "wrong images without results in the report: $report"
grep -q "^failed	.*photos/cut.png	" <<<"$report" || fail "the cut image is not named failed: $report"
while IFS= read -r line; do echo "slurm-test: report: $line"; done <<<"$report"

# ---- the same batch locally, without shards ---------------------------------------------

local_status=0
"$contour" levels --out "$work/local" photos more --recursive --json >"$state/local.jsonl" 2>"$state/log/local.err" ||
  local_status=$?
((local_status == 1)) || fail "the local batch ended with $local_status, not 1 (the cut image)"
# Every file but the shards' lines and the report, by path relative to the tree.
result_files() { (cd "$1" && find . -path ./.contour-shards -prune -o -type f ! -name report.txt -print | sort); }
[[ $(result_files "$work/runs") == "$(result_files "$work/local")" ]] ||
  fail "the cluster's files differ from the local batch's: $(diff <(result_files "$work/runs") <(result_files "$work/local"))"
compared=0
while IFS= read -r file; do
  # A done record names its tree's own files (inodes, times): there in both,
  # equal in neither.
  [[ $file == */contour-levels.done ]] && continue
  cmp -s "$work/runs/$file" "$work/local/$file" || fail "$file differs from the local batch's"
  compared=$((compared + 1))
done < <(result_files "$work/local")
((compared >= (images - 1) * 4)) || fail "only $compared files compared"
echo "slurm-test: equality check: all $compared files byte-equal to the local batch's"

# ---- again: nothing new ---------------------------------------------------------------------

snapshot() { (cd "$work/runs" && find . -path ./.contour-shards -prune -o -type f ! -name report.txt -printf '%i %T@ %s %p\n' | sort); }
before="$(snapshot)"
run_array
second_round="$(shard_events)"
if [[ $(grep -c ' skipped$' <<<"$second_round") -ne $((images - 1)) ]] || grep -q ' done$' <<<"$second_round"; then
  fail "the array again did not skip every done image: $second_round"
fi
[[ $(snapshot) == "$before" ]] || fail "the array again changed files: $(diff <(echo "$before") <(snapshot))"
grep -q "^images: $images, done: $((images - 1)) (0 now, $((images - 1)) skipped" "$work/runs/report.txt" ||
  fail "wrong report after the array again: $(cat "$work/runs/report.txt")"
echo "slurm-test: the array again skipped all $((images - 1)) done images and changed no file"

# ---- a shard lost, one cut short: the summary names them and fails -------------------------

mkdir -p "$work/lost/.contour-shards"
cp "$work/runs/.contour-shards"/shard-{0,1}.jsonl "$work/lost/.contour-shards/"
grep -v '"event":"summary"' "$work/runs/.contour-shards/shard-2.jsonl" >"$work/lost/.contour-shards/shard-2.jsonl"
lost_status=0
bash "$root/cluster/contour-summary.sh" "$work/lost" "$shards" >/dev/null || lost_status=$?
((lost_status == 1)) || fail "the summary of a batch with a lost shard ended with $lost_status, not 1"
grep -qx "shards: $shards, finished: 2; unfinished shards: 2; missing shards: 3" "$work/lost/report.txt" ||
  fail "the lost and unfinished shards are not named: $(cat "$work/lost/report.txt")"
echo "slurm-test: a lost and an unfinished shard are named in the report"

echo "slurm-test: array ${array_seconds}s, whole test $((SECONDS))s"
echo "slurm: 1 passed, 0 failed"
