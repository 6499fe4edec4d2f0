#!/usr/bin/env bash
# scripts/in-root where it runs, on the host: a run ends with its wrapper whatever ends the
# wrapper, leaving no process and so no mount behind; a run that fills one of its in-memory file
# systems fails and says which; input and exit status pass through. Needs the build root and root
# (as scripts/in-root does); CI runs it after scripts/setup.
#   tests/test_in_root.sh
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/scripts/env.sh"
in_root=$top/scripts/in-root
export MURVANE_FORCE_ROOT=1
[[ -f $MURVANE_ROOT/.murvane-packages ]] ||
  { say "no build root at $MURVANE_ROOT: nothing to test"; exit 0; }

failed=0
pass() { printf 'ok      %s\n' "$1"; }
fail() { printf 'FAILED  %s: %s\n' "$1" "$2"; failed=1; }

# The start time of process $1 (empty once it is gone or a zombie): with the pid it names one
# process, even after the pid is reused.
start_time() {
  local stat fields
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  read -ra fields <<<"${stat##*) }"
  [[ ${fields[0]} == Z ]] || echo "${fields[19]}"
}

# "pid start-time" of every process in the mount namespace of process $1: the run's processes,
# taken while the run lives (a namespace's number is reused only once it is gone).
processes_sharing_mounts_with() {
  local proc
  for proc in /proc/[0-9]*; do
    if [[ $proc/ns/mnt -ef /proc/$1/ns/mnt ]]; then
      echo "${proc#/proc/} $(start_time "${proc#/proc/}")"
    fi
  done
}

# The pids of the processes listed by processes_sharing_mounts_with that still run.
still_running() {
  local pid start
  while read -r pid start; do
    if [[ -n $start && $(start_time "$pid") == "$start" ]]; then echo "$pid"; fi
  done <<<"$1"
}

# Polls until "$@" holds, at most about $1 tenths of a second: a hang guard.
within() {
  local tenths=$1
  shift
  until "$@"; do
    ((tenths-- > 0)) || return 1
    sleep 0.1
  done
}

nap=""  # the command of the run's processes, unique to the case
run=""  # the run's processes, once it has started
has_started() {
  local napper
  napper=$(pgrep -f -- "^$nap\$" | head -1) && [[ -n $napper ]] &&
    run=$(processes_sharing_mounts_with "$napper")
}
has_ended() { [[ -z $(start_time "$1") ]]; }
has_left_nothing() { [[ -z $(still_running "$run") ]]; }

# Each case: the signal, and whether it goes to the wrapper alone (as a CI cancel or a supervisor
# sends it) or to its process group (Ctrl-C). The run has a process in the background too, which
# ignores SIGINT as background commands of a script do. Each run gets a process group of its own
# and SIGINT as a terminal's foreground command has it.
for entry in INT:group TERM:pid HUP:pid KILL:pid; do
  signal=${entry%:*} target=${entry#*:}
  name="a run ended by SIG$signal to the wrapper's $target"
  nap="sleep 3600.$$$RANDOM"
  (trap - INT QUIT && exec setsid "$in_root" bash -c "$nap & $nap" </dev/null) &
  wrapper=$!
  run="" problem=""
  if ! within 300 has_started; then
    problem="the run did not start"
  else
    receiver=$wrapper
    [[ $target == group ]] && receiver=-$wrapper
    kill "-$signal" -- "$receiver"
    if ! within 100 has_ended "$wrapper"; then
      problem="the wrapper still runs"
    elif ! within 100 has_left_nothing; then
      problem="processes $(still_running "$run" | paste -sd' ') of the run, so its mounts, are left"
    fi
  fi
  # Ends what a failed case left, by pid: this case's processes only.
  mapfile -t left < <(still_running "$run")
  kill -KILL "$wrapper" "${left[@]}" 2>/dev/null
  wait "$wrapper" 2>/dev/null
  status=$?
  expected=$((128 + $(kill -l "$signal")))
  ((status == expected)) || problem=${problem:-"exit status $status, expected $expected"}
  if [[ -n $problem ]]; then fail "$name" "$problem"; else pass "$name"; fi
done

# Each case: where the run writes, how much, and the sentence that names the full file system.
while IFS='|' read -r where amount says; do
  name="a run that fills $where"
  errors=$("$in_root" bash -c "head -c $amount /dev/zero > $where/fill" 2>&1 >/dev/null </dev/null)
  status=$?
  if ((status == 0)); then
    fail "$name" "writing $amount succeeded"
  elif [[ $errors != *"No space left on device"* ]]; then
    fail "$name" "the command's own error is missing: $errors"
  elif [[ $errors != *"[murvane] $says"* ]]; then
    fail "$name" "no line says \"$says\": $errors"
  else
    pass "$name"
  fi
done <<'CASES'
/tmp|5G|the run's /tmp is full (4G, in memory)
/root|3G|the run's room for what it writes outside the checkout and /tmp is full (2G, in memory)
CASES

name="input and exit status pass through; a failure with room to spare adds nothing"
errors=$(echo through | "$in_root" bash -c 'read -r line && [[ $line == through ]] && exit 7' 2>&1)
status=$?
if ((status != 7)); then
  fail "$name" "exit status $status, expected 7"
elif [[ -n $errors ]]; then
  fail "$name" "it said: $errors"
else
  pass "$name"
fi

exit "$failed"
