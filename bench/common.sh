# Shared by the benchmark scripts (sourced, not run): the check that every
# program a script times is built, and the work folder for the photographs and
# the results, in memory where the machine has it (on a shared disk, the
# write-back of one run's results lands on whichever run comes next).

# Ends the script unless every program of the associative array named $1 is
# an executable file, and GNU time is there.
require_built() {
  local -n programs="$1"
  local name
  for name in "${!programs[@]}"; do
    [ -x "${programs[$name]}" ] || { echo "missing ${programs[$name]}: build first" >&2; exit 1; }
  done
  [ -x /usr/bin/time ] || { echo "needs GNU time (Debian package 'time')" >&2; exit 1; }
}

# Sets `work` to a fresh folder in WORK_DIR, else /dev/shm, else /tmp, removed
# when the script ends; RAW_FILE, when set, receives its "results" file first.
make_work_dir() {
  if [ -n "${WORK_DIR:-}" ]; then work="$(mktemp -d -p "$WORK_DIR")"
  elif [ -d /dev/shm ] && [ -w /dev/shm ]; then work="$(mktemp -d -p /dev/shm)"
  else work="$(mktemp -d)"; fi
  trap '[ -z "${RAW_FILE:-}" ] || cp "$work/results" "$RAW_FILE"; rm -rf "$work"' EXIT
}
