#!/usr/bin/env bash
# Runs jobs on a one-machine local cluster of the user's own under a folder
# (nothing under /etc): writes its configuration (this machine, 127.0.0.1,
# as job-queue, execution and resource-manager machine, one class "small"),
# starts the central manager and the two stand-ins (standins/README.md),
# hands in one job of five steps with zvsubmit from the job command file
# FOLDER/jobs/walk.cmd as the jobs' owner, lists it with the job-listing
# stand-in as its owner while the third step runs (over TCP with a
# credential, then over the Unix socket: each lists the first three steps,
# the third running on 127.0.0.1), prints for each of those its step id,
# its states from the central manager's log, its output and its completion
# code, then walks through zvq and the cancel and hold tools as the jobs'
# owner on the last two steps (tool_walk_through), and stops everything:
# the job-queue stand-in sends its shutdown and exits, the execution
# stand-in once its runs have ended, the central manager on SIGTERM. Fails
# when a tool's exit or shown line is not as expected, a step does not end
# in time, a listing is not as above, or a process ends with a status other
# than 0.
#
#   scripts/local-jobs.sh [build-dir] [folder]
#
# folder: default ./zorva-local, or $ZORVA_LOCAL; the cluster goes into
# FOLDER/jobs. Ports: $ZORVA_NEGOTIATOR_PORT (default 19614),
# $ZORVA_COLLECTOR_PORT (19612), $ZORVA_MASTER_PORT (19616),
# $ZORVA_SCHEDD_PORT (19605), $ZORVA_STARTD_PORT (19611), $ZORVA_RUN_PORT
# (19618), $ZORVA_MASTER_DGRAM_PORT (19617). Run as root, the jobs run as
# $SUDO_USER or else nobody.
#
# The query helper answers the listings: the central manager hands every
# job query to it (QRYHELPER_ENABLED=1, a refresh each second). Run as root,
# the master (Zorva_master -f, keywords as scripts/selfcheck.sh writes them)
# starts the central manager and the helper and stops both at its SIGTERM;
# as another user the script starts both itself, with the arguments the
# master gives them. The stand-ins are the script's either way.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/local-cluster.sh
. "$here/local-cluster.sh"
build=$(cd "${1:-build}" && pwd)
top=${2:-${ZORVA_LOCAL:-./zorva-local}}
negotiator_port=${ZORVA_NEGOTIATOR_PORT:-19614}
collector_port=${ZORVA_COLLECTOR_PORT:-19612}
master_port=${ZORVA_MASTER_PORT:-19616}
schedd_port=${ZORVA_SCHEDD_PORT:-19605}
startd_port=${ZORVA_STARTD_PORT:-19611}
run_port=${ZORVA_RUN_PORT:-19618}
master_dgram_port=${ZORVA_MASTER_DGRAM_PORT:-19617}

mkdir -p "$top"
folder=$(cd "$top" && pwd)/jobs
rm -rf "$folder"
mkdir -p "$folder"
chmod 755 "$folder"
user=$(id -un)
if [ "$(id -u)" -eq 0 ]; then
  user=${SUDO_USER:-nobody}
  [ "$user" = root ] && user=nobody
fi
group=$(id -gn "$user")
# One step of the user's at a time: the last job waits for the sleep.
write_standin_cluster "$folder" "$negotiator_port" "$collector_port" "$master_port" \
  "$schedd_port" "$startd_port" "$user" "$group" 1
# The cluster's own munged verifies the users' requests.
start_munged "$folder/munge" || { echo "local-jobs: munged did not start" >&2; exit 1; }
echo "MUNGE_SOCKET = $munge_socket" >> "$folder/Zorva_config"
as_root=no
[ "$(id -u)" -eq 0 ] && [ -x "$build/bin/Zorva_master" ] && as_root=yes
master_log=$folder/log/MasterLog
if [ "$as_root" = yes ]; then
  # The master's keywords; it runs only the central manager and the helper
  # on this host, and wants a communication directory open to all (sticky).
  chmod 1777 "$folder/comm"
  echo "ZorvaUserid = ${SUDO_USER:-root}" >> "$folder/Zorva.cfg"
  cat >> "$folder/Zorva_config" <<CFG
MASTER = $build/bin/Zorva_master
MASTER_LOG = $master_log
MASTER_DGRAM_PORT = $master_dgram_port
ZORVA_ADMIN = ${SUDO_USER:-root}
CENTRAL_MANAGER_LIST = $(hostname)
NEGOTIATOR = $build/bin/Zorva_negotiator
CFG
  case "$(hostname)" in
    127.0.0.1 | localhost) ;;
    *) sed -i "s/^machine $(hostname) {\$/&\n  STARTD_RUNS_HERE = false\n  SCHEDD_RUNS_HERE = false/" \
         "$folder/Zorva_config" ;;
  esac
fi
# The third step runs until the listings are done. Each step starts from
# the settings of the one before: /bin/false takes the echo's arguments on
# and ignores them. The steps run in FOLDER/jobs, zvsubmit's directory, and
# write into their run folders (FOLDER/jobs/runs/STEP).
release=$folder/release
cat > "$folder/walk.cmd" <<JOB
# One job of five steps, one program each.
#@ class = small
#@ executable = /bin/echo
#@ arguments = "a b" "x;y" "\$HOME"
#@ queue
#@ executable = /bin/false
#@ queue
#@ executable = /bin/sh
#@ arguments = -c "until [ -e $release ]; do sleep 0.1; done; exit 3"
#@ queue
#@ executable = /bin/sleep
#@ arguments = 30
#@ queue
#@ arguments = 1
#@ queue
JOB
chmod 644 "$folder/walk.cmd"
log=$folder/log/NegotiatorLog
helper_log=$log.qryhelper
export ZORVA_MASTER_CONFIG=$folder/Zorva.cfg
export QRYHELPER_ENABLED=1 QRYHELPER_INTERVAL=1
pids=()
stop_all() {
  local p
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  stop_munged
}
trap stop_all EXIT

if [ "$as_root" = yes ]; then
  "$build/bin/Zorva_master" -f > "$folder/log/master.out" 2>&1 &
  master=$!
  pids+=("$master")
  for daemon in Zorva_negotiator Zorva_qryhelper; do
    if ! wait_logged "$master" "$master_log" "$daemon started, pid = " 1 300; then
      echo "local-jobs: the master did not start $daemon; its log:" >&2
      cat "$master_log" "$folder/log/master.out" >&2 || true
      exit 1
    fi
  done
  grep -F -e 'Zorva_negotiator started, pid = ' -e 'Zorva_qryhelper started, pid = ' "$master_log"
  cm=$(grep -F 'Zorva_negotiator started, pid = ' "$master_log" | tail -n 1 | sed 's/.*pid = //')
else
  "$build/bin/Zorva_negotiator" -f -c "$folder/comm" > "$folder/log/negotiator.out" 2>&1 &
  cm=$!
  pids+=("$cm")
  "$build/bin/Zorva_qryhelper" -f -c "$folder/comm" > "$folder/log/qryhelper.out" 2>&1 &
  helper=$!
  pids+=("$helper")
fi
if ! wait_listening "$cm" "$log" 300; then
  echo "local-jobs: the central manager did not come up; its log:" >&2
  cat "$log" "$folder/log/negotiator.out" >&2 || true
  exit 1
fi
start_standins local-jobs "$cm" "$log" "$folder/log/schedd.out" || exit 1

steps=(127.0.0.1.1.0 127.0.0.1.1.1 127.0.0.1.1.2)
# Whether the central manager's log shows STEP completed.
completed() {
  grep -F "ZV: Step $1: state change " "$log" | grep -q -F -e '->COMPLETED(new)'
}
# Whether the central manager's log shows STEP running.
running() {
  grep -F "ZV: Step $1: state change " "$log" | grep -q -F -e '->RUNNING(new)'
}
# Runs the job-listing stand-in as the jobs' owner.
as_owner() {
  if [ "$(id -u)" -eq 0 ] && [ "$user" != root ]; then
    setpriv --reuid="$user" --regid="$group" --init-groups "$@"
  else
    "$@"
  fi
}
# zvsubmit, zvq and the cancel and hold tools as the jobs' owner, never
# root: as root they run from copies of the programs, their libraries and
# the catalogue under FOLDER/tools, which the owner can reach; the cluster's
# munged socket is reachable already. Prints the command line and the output (kept in
# $tool_output); its status is the tool's.
tool_copies=
run_tool() {
  local tool=$1
  shift
  local program=$build/bin/$tool nls=$build/%N libs=
  if [ -n "$tool_copies" ]; then
    program=$tool_copies/bin/$tool
    nls=$tool_copies/nls/%N
    libs=$tool_copies/lib
  fi
  echo "local-jobs: $user\$ $tool $*"
  local rc=0
  tool_output=$(as_owner env NLSPATH="$nls" LD_LIBRARY_PATH="$libs" "$program" "$@" 2>&1) ||
    rc=$?
  [ -z "$tool_output" ] || echo "$tool_output" | sed 's/^/  /'
  return "$rc"
}
# Runs the tool as run_tool does; false unless it exits 0 and shows only
# the line LINE.
tool_says() {
  local line=$1 rc=0
  shift
  run_tool "$@" || rc=$?
  [ "$rc" -eq 0 ] && [ "$tool_output" = "$line" ] && return 0
  echo "local-jobs: $1 ended with $rc; it should show only: $line" >&2
  return 1
}
held='zvhold: Hold command has been sent to the central manager.'
copy_tools() {
  [ "$(id -u)" -eq 0 ] || return 0
  tool_copies=$folder/tools
  mkdir -p "$tool_copies/bin" "$tool_copies/lib" "$tool_copies/nls"
  local tool lib
  for tool in zvsubmit zvcancel zvhold zvq; do
    cp "$build/bin/$tool" "$tool_copies/bin/"
    for lib in $(ldd "$build/bin/$tool" | awk -v b="$build/" 'index($3, b) == 1 { print $3 }'); do
      cp -n "$lib" "$tool_copies/lib/"
    done
  done
  cp "$build/zorva.cat" "$tool_copies/nls/"
  chmod -R a+rX "$tool_copies"
}
# zvq as the jobs' owner with the arguments; its output in $listing, false
# when it ends with a status other than 0.
zvq_listing() {
  local program=$build/bin/zvq nls=$build/%N libs=
  if [ -n "$tool_copies" ]; then
    program=$tool_copies/bin/zvq
    nls=$tool_copies/nls/%N
    libs=$tool_copies/lib
  fi
  listing=$(as_owner env NLSPATH="$nls" LD_LIBRARY_PATH="$libs" "$program" "$@" 2>&1)
}
zvq_header='Id                       Owner      Submitted   ST PRI Class        Running On '
# Whether zvq lists, under its header, the steps of the pairs STEP:ST:WHERE
# (ST its state, WHERE its Running On, both matched as words) in that order
# before any other step, and ends with the count line COUNT, the first
# argument.
zvq_lists() {
  local count=$1 pair step st where line=3
  shift
  zvq_listing || return 1
  [ "$(echo "$listing" | sed -n 1p)" = "$zvq_header" ] || return 1
  [ "$(echo "$listing" | tail -n 1)" = "$count" ] || return 1
  for pair in "$@"; do
    IFS=: read -r step st where <<< "$pair"
    echo "$listing" | sed -n "${line}p" |
      grep -q -E "^${step//./\\.} +[^ ]+ +[ 0-9]+/[0-9 ]+ [0-9]+:[0-9]+ $st +[0-9]+ +small +${where//./\\.} *\$" ||
      return 1
    line=$((line + 1))
  done
}
# Prints the command line and the listing.
show_listing() {
  echo "local-jobs: $user\$ zvq $*"
  echo "$listing" | sed 's/^/  /'
}
# Whether the central manager's log shows STEP entering STATE.
entered() {
  grep -F "ZV: Step $1: state change " "$log" | grep -q -F -e "->$2(new)"
}
# Waits (at most 60 s) until the command succeeds.
wait_for() {
  local until_s=$((SECONDS + 60))
  until "$@"; do
    [ "$SECONDS" -ge "$until_s" ] && return 1
    kill -0 "$cm" 2>/dev/null || return 1
    sleep 0.1
  done
}
# The negotiation passes so far: each lists the cluster's consumables.
passes() {
  grep -c -F 'Consumable Resource inventory for cluster:' "$log" || true
}
# The sleep of 30 s runs and the sleep of 1 s waits for it (MAXJOBS = 1):
# the waiting one is held, the running one cancelled (its process ends, it
# is removed, never completed), the held one stays idle through a pass, and
# once released runs to its end.
tool_walk_through() {
  local running=127.0.0.1.1.3 waiting=127.0.0.1.1.4 pid
  if ! wait_for entered "$running" RUNNING; then
    echo "local-jobs: step $running did not start" >&2
    return 1
  fi
  if entered "$waiting" STARTING; then
    echo "local-jobs: step $waiting started beside $running" >&2
    return 1
  fi
  # The running step first, the waiting one after it; the completed ones
  # are listed, not counted.
  if ! wait_for zvq_lists "2 job step(s) in queue, 1 waiting, 0 pending, 1 running, 0 held, 0 preempted" \
      "$running:R :127.0.0.1" "$waiting:I :"; then
    show_listing
    echo "local-jobs: zvq does not list $running running and $waiting waiting" >&2
    return 1
  fi
  show_listing
  # Why the waiting step waits: the user's one running step is the limit.
  local why="User = $user has reached the maximum number jobs allowed running."
  zvq_listing -s "$waiting" || true
  show_listing -s "$waiting"
  if [ "$(echo "$listing" | sed '/./,$!d' | sed -n 1,3p)" != "===== EVALUATIONS FOR JOB STEP $waiting =====

Step state                       : Idle" ] || ! echo "$listing" | grep -q -x -F "$why"; then
    echo "local-jobs: zvq -s does not say why $waiting waits" >&2
    return 1
  fi
  tool_says "$held" zvhold "$waiting" || return 1
  wait_for grep -q -F "JobFlags (4) for step $waiting with flags" "$folder/log/schedd.out" ||
    return 1
  grep -F "JobFlags (4) for step $waiting" "$folder/log/schedd.out" | sed 's/^/  /'
  if ! wait_for zvq_lists "2 job step(s) in queue, 0 waiting, 0 pending, 1 running, 1 held, 0 preempted" \
      "$running:R :127.0.0.1" "$waiting:H :"; then
    show_listing
    echo "local-jobs: zvq does not list $waiting held" >&2
    return 1
  fi
  show_listing
  pid=$(sed -n "s/.*step $running runs as pid \([0-9]*\).*/\1/p" "$folder/log/schedd.out" | head -1)
  tool_says 'zvcancel: Cancel command has been sent to the central manager.' zvcancel "$running" ||
    return 1
  if ! wait_for entered "$running" CANCELED || ! entered "$running" REMOVE_PENDING ||
      ! entered "$running" REMOVED; then
    echo "local-jobs: step $running was not removed and cancelled" >&2
    return 1
  fi
  # The cancelled step is listed (RP, then CA) but no longer counted.
  if ! wait_for zvq_lists "1 job step(s) in queue, 0 waiting, 0 pending, 0 running, 1 held, 0 preempted" \
      "$waiting:H :"; then
    show_listing
    echo "local-jobs: zvq does not count $running out after its cancel" >&2
    return 1
  fi
  show_listing
  if [ -n "$pid" ] && ! wait_for eval "! kill -0 $pid 2>/dev/null"; then
    echo "local-jobs: the process $pid of step $running still runs" >&2
    return 1
  fi
  if grep -q -F "JobCompletedCmd (10) for step $running" "$folder/log/schedd.out"; then
    echo "local-jobs: step $running was reported completed" >&2
    return 1
  fi
  local seen
  seen=$(passes)
  wait_for eval '[ "$(passes)" -ge $((seen + 2)) ]' || return 1
  if entered "$waiting" STARTING; then
    echo "local-jobs: the held step $waiting started" >&2
    return 1
  fi
  echo "local-jobs: step $waiting stays idle while held"
  tool_says "$held" zvhold -r "$waiting" || return 1
  if ! wait_for entered "$waiting" COMPLETED; then
    echo "local-jobs: the released step $waiting did not complete" >&2
    return 1
  fi
  # Once every step is retired nothing is left to list.
  if ! wait_for eval 'zvq_listing && [ "$listing" = "zvq: There is currently no job status to report." ]'; then
    show_listing
    echo "local-jobs: zvq still lists steps at the end" >&2
    return 1
  fi
  show_listing
  for step in "$running" "$waiting"; do
    echo "local-jobs: step $step"
    grep -F "ZV: Step $step: state change" "$log" | sed 's/.*state change /  state /' || true
  done
}
# The job is handed in as its owner once the central manager took the
# job-queue stand-in's reset: zvsubmit runs in FOLDER/jobs, the steps'
# initial directory.
if ! wait_logged "$schedd" "$folder/log/schedd.out" 'the central manager enabled its queue.' 1 300; then
  echo "local-jobs: the central manager did not enable the job-queue stand-in's queue" >&2
  exit 1
fi
copy_tools || { echo "local-jobs: the tools could not be copied" >&2; exit 1; }
cd "$folder"
rc=0
tool_says 'zvsubmit: The job "127.0.0.1.1" with 5 job steps has been submitted.' \
  zvsubmit walk.cmd || rc=$?
cd - > /dev/null
[ "$rc" -eq 0 ] || exit 1
# Every step ends within 60 seconds of the hand-in, or the script fails.
failed=no
deadline=$((SECONDS + 60))
until { completed "${steps[0]}" && completed "${steps[1]}" && running "${steps[2]}"; } ||
  [ "$SECONDS" -ge "$deadline" ] || ! kill -0 "$cm" 2>/dev/null; do
  sleep 0.1
done
# The helper's mirror holds what the central manager's log shows once a
# refresh began after it.
refreshes() {
  local n
  n=$(grep -c -F 'Get updated jobs from CM.' "$helper_log" 2>/dev/null || true)
  echo "${n:-0}"
}
seen=$(refreshes)
until [ "$(refreshes)" -ge $((seen + 2)) ] || [ "$SECONDS" -ge "$deadline" ]; do
  sleep 0.1
done
grep -F -e 'ZORVA_QRYHELPER STARTING UP' "$helper_log" || true
for way in tcp unix; do
  options=()
  [ "$way" = unix ] && options=(-U "$folder/comm/negotiator_unix_stream_socket")
  echo "local-jobs: the jobs as $user lists them over $way:"
  if ! listing=$(as_owner "$build/standins/zv_jobs_standin" "${options[@]}"); then
    failed=yes
    continue
  fi
  echo "$listing" | sed 's/^/  /'
  for n in 0 1 2; do
    if ! echo "$listing" | grep -q -E "^127\.0\.0\.1\.1 +$user +127\.0\.0\.1\.1\.$n +small "; then
      echo "local-jobs: the listing over $way lacks step 127.0.0.1.1.$n" >&2
      failed=yes
    fi
  done
  if ! echo "$listing" | grep -q -E "^127\.0\.0\.1\.1 +[^ ]+ +127\.0\.0\.1\.1\.2 .* RUNNING +127\.0\.0\.1$"; then
    echo "local-jobs: the listing over $way shows step 127.0.0.1.1.2 not running on 127.0.0.1" >&2
    failed=yes
  fi
done
touch "$release"
for step in "${steps[@]}"; do
  until completed "$step" || [ "$SECONDS" -ge "$deadline" ] || ! kill -0 "$cm" 2>/dev/null; do
    sleep 0.1
  done
  if ! completed "$step"; then
    echo "local-jobs: step $step did not complete in time" >&2
    failed=yes
  fi
done
# Each step's output and completion code (its wait status): the echo's
# arguments as written, as no shell ran; /bin/false's 1 and exit 3.
outputs=('a b x;y $HOME' '' '')
codes=(0 256 768)
for i in "${!steps[@]}"; do
  step=${steps[$i]}
  echo "local-jobs: step $step"
  grep -F "ZV: Step $step: state change" "$log" | sed 's/.*state change /  state /' || true
  echo "  output:"
  output=$(cat "$folder/runs/$step/output" 2>/dev/null || true)
  [ -z "$output" ] || echo "$output" | sed 's/^/    /'
  code=$(grep -F "for step $step with completion code" "$folder/log/schedd.out" |
    sed 's/.*with completion code \([-0-9]*\).*/\1/' | tail -n 1 || true)
  [ -z "$code" ] || echo "  completion code $code"
  if [ "$output" != "${outputs[$i]}" ] || [ "$code" != "${codes[$i]}" ]; then
    echo "local-jobs: step $step should show the output '${outputs[$i]}' and the code ${codes[$i]}" >&2
    failed=yes
  fi
done
tool_walk_through || failed=yes

handed=$(grep -c -F 'Enter QueryJobs::do_command for QRYHELPER, pass = 1.' "$helper_log" || true)
echo "local-jobs: the query helper answered $handed listings"
[ "$handed" -ge 2 ] || failed=yes

status=0
daemons=(schedd startd helper cm)
[ "$as_root" = yes ] && daemons=(schedd startd master)
for name in "${daemons[@]}"; do
  pid=${!name}
  kill -TERM "$pid"
  rc=0
  wait "$pid" || rc=$?
  echo "local-jobs: $name stopped with status $rc"
  [ "$rc" -eq 0 ] || status=1
done

# A round on a cluster of its own under DIR, on the same ports, under the
# backfill scheduler: writes its configuration (the sed expressions after
# DIR and WHAT, the round's name in messages, change it), starts its
# central manager and, once that listens, its execution stand-in; waits
# for the machine. Sets round_log, round_cm, round_startd.
start_round() {
  local dir=$1 what=$2
  shift 2
  mkdir -p "$dir"
  chmod 755 "$dir"
  write_standin_cluster "$dir" "$negotiator_port" "$collector_port" "$master_port" \
    "$schedd_port" "$startd_port" "$user" "$group"
  sed -i -e "s/^RESOURCE_MANAGER = .*/&\nSCHEDULER_TYPE = BACKFILL/" "$@" "$dir/Zorva_config"
  round_log=$dir/log/NegotiatorLog
  ZORVA_MASTER_CONFIG=$dir/Zorva.cfg "$build/bin/Zorva_negotiator" -f -c "$dir/comm" \
    > "$dir/log/negotiator.out" 2>&1 &
  round_cm=$!
  pids+=("$round_cm")
  if ! wait_listening "$round_cm" "$round_log" 300; then
    echo "local-jobs: the $what's central manager did not come up" >&2
    return 1
  fi
  ZORVA_MASTER_CONFIG=$dir/Zorva.cfg "$build/standins/zv_startd_standin" -d "$dir" \
    -r "$run_port" -m 127.0.0.1 > "$dir/log/startd.out" 2>&1 &
  round_startd=$!
  pids+=("$round_startd")
  if ! wait_logged "$round_cm" "$round_log" 'Marking startd available in machine object for 127.0.0.1' 1 300; then
    echo "local-jobs: the $what's machine did not come up" >&2
    return 1
  fi
}
# Starts the round's job-queue stand-in with the arguments (its job files).
# Sets round_schedd.
start_round_schedd() {
  local dir=$1
  shift
  ZORVA_MASTER_CONFIG=$dir/Zorva.cfg "$build/standins/zv_schedd_standin" "$@" -u "$user" \
    -g "$group" -r "$run_port" -t 30 > "$dir/log/schedd.out" 2>&1 &
  round_schedd=$!
  pids+=("$round_schedd")
}
# Stops the round's processes; false when one ends with a status other
# than 0.
stop_round() {
  local what=$1 name rc ok=yes
  for name in schedd startd cm; do
    local pid_name=round_$name
    kill -TERM "${!pid_name}"
    rc=0
    wait "${!pid_name}" || rc=$?
    echo "local-jobs: $what: $name stopped with status $rc"
    [ "$rc" -eq 0 ] || ok=no
  done
  [ "$ok" = yes ]
}

# The backfill round, on a cluster of its own under FOLDER/jobs/backfill:
# the walk's first three programs again, each a job of its own of one task
# with a wall-clock limit of 60 s (the backfill scheduler places only steps
# with both), handed in by the job-queue stand-in. Each completes with the
# first round's output and code; prints each step's state lines and the
# number of dispatch cycles the log shows, and fails unless every job
# completes in 60 seconds with its output and code, a cycle was logged, and
# every process ends with status 0.
backfill_round() {
  local dir=$folder/backfill ok=yes i step output code
  local bsteps=(127.0.0.1.1.0 127.0.0.1.2.0 127.0.0.1.3.0)
  start_round "$dir" "backfill round" || return 1
  cat > "$dir/jobs.txt" <<'LIST'
small wall_clock_limit=60 tasks=1 /bin/echo "a b" "x;y" "$HOME"
small wall_clock_limit=60 tasks=1 /bin/false
small wall_clock_limit=60 tasks=1 /bin/sh -c "exit 3"
LIST
  start_round_schedd "$dir" -j "$dir/jobs.txt"
  for step in "${bsteps[@]}"; do
    if ! wait_logged "$round_cm" "$dir/log/schedd.out" "for step $step with completion code" 1 600; then
      echo "local-jobs: step $step of the backfill round did not complete" >&2
      ok=no
    fi
  done
  for i in "${!bsteps[@]}"; do
    step=${bsteps[$i]}
    echo "local-jobs: backfill round, step $step"
    grep -F "ZV: Step $step: state change" "$round_log" | sed 's/.*state change /  state /' || true
    output=$(cat "$dir/runs/$step/output" 2>/dev/null || true)
    code=$(grep -F "for step $step with completion code" "$dir/log/schedd.out" |
      sed 's/.*with completion code \([-0-9]*\).*/\1/' | tail -n 1 || true)
    echo "  output: $output"
    echo "  completion code $code"
    if [ "$output" != "${outputs[$i]}" ] || [ "$code" != "${codes[$i]}" ]; then
      echo "local-jobs: step $step should show the output '${outputs[$i]}' and the code ${codes[$i]}" >&2
      ok=no
    fi
  done
  local cycles
  cycles=$(grep -c -F 'ZV: Enter Hard::do_dispatching(). NOW = ' "$round_log" || true)
  echo "local-jobs: backfill round: $cycles dispatch cycles"
  grep -F 'ZV: Enter Hard::do_dispatching(). NOW = ' "$round_log" | head -n 1 | sed 's/^/  /'
  [ "${cycles:-0}" -ge 1 ] || ok=no
  stop_round "backfill round" || ok=no
  [ "$ok" = yes ]
}
backfill_round || failed=yes

# The preemption round, on a cluster of its own under FOLDER/jobs/preempt on
# the same ports, under the backfill scheduler: 127.0.0.1 has four starters
# for the classes small and big, and big's rule preempts small steps by
# suspend. The small job (/bin/sleep 3, four tasks) runs and is made
# preemptable by the script's user, the cluster's administrator; the big one
# (four tasks), handed in once the small one runs, suspends it, runs in its
# place and completes; then the small one resumes and completes with code 0.
# Prints the small step's state lines; fails unless they show
# PREEMPT_PENDING, PREEMPTED, RESUME_PENDING and RUNNING after it first ran,
# either job does not complete with code 0 within 60 seconds, or a process
# ends with a status other than 0.
preemption_round() {
  local dir=$folder/preempt small=127.0.0.1.1.0 big=127.0.0.1.2.0 ok=yes states step
  start_round "$dir" "preemption round" \
    -e "s/^RESOURCE_MANAGER = .*/&\nPREEMPTION_SUPPORT = FULL\nZORVA_ADMIN = $(id -un)/" \
    -e 's/^machine 127\.0\.0\.1 {$/class big {\n  PREEMPT_CLASS = small:ENOUGH:SUSPEND\n  user default {\n  }\n}\n&/' \
    -e 's/^  MAX_STARTERS = 2$/  MAX_STARTERS = 4/' -e 's/^  CLASS = small(2)$/  CLASS = small(4) big(4)/' ||
    return 1
  echo "small wall_clock_limit=60 tasks=4 /bin/sleep 3" > "$dir/small.txt"
  echo "big wall_clock_limit=60 tasks=4 /bin/sleep 1" > "$dir/big.txt"
  start_round_schedd "$dir" -j "$dir/small.txt" -J "$dir/big.txt"
  for _ in $(seq 300); do
    grep -F "ZV: Step $small: state change " "$round_log" | grep -q -F -e '->RUNNING(new)' && break
    kill -0 "$round_cm" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -F "ZV: Step $small: state change " "$round_log" | grep -q -F -e '->RUNNING(new)'; then
    echo "local-jobs: the small job of the preemption round did not run" >&2
    return 1
  fi
  "$build/standins/zv_preemptable_standin" -U "$dir/comm/negotiator_unix_stream_socket" "$small" ||
    ok=no
  for step in "$small" "$big"; do
    if ! wait_logged "$round_cm" "$dir/log/schedd.out" "for step $step with completion code 0:" 1 600; then
      echo "local-jobs: step $step of the preemption round did not complete with code 0" >&2
      ok=no
    fi
  done
  echo "local-jobs: preemption round, step $small"
  grep -F "ZV: Step $small: state change" "$round_log" | sed 's/.*state change /  state /' || true
  states=$(grep -F "ZV: Step $small: state change" "$round_log" | sed 's/.*(cur)->\(.*\)(new)$/\1/' |
    tr '\n' ' ')
  case "$states" in
    *"RUNNING PREEMPT_PENDING PREEMPTED RESUME_PENDING RUNNING "*) ;;
    *)
      echo "local-jobs: the small step's states do not show its preemption and resume" >&2
      ok=no
      ;;
  esac
  stop_round "preemption round" || ok=no
  [ "$ok" = yes ]
}
preemption_round || failed=yes
trap - EXIT
stop_munged
grep 'Killed by SIGTERM' "$log" "$helper_log"
[ "$failed" = no ] && [ "$status" -eq 0 ]
