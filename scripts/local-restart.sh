#!/usr/bin/env bash
# Kills the central manager of a local cluster twice while jobs run and
# shows that its master's restarts lose no job and start none twice: writes
# the local cluster of scripts/local-jobs.sh (200 starters) with this host
# running the central manager alone under the master, starts the master
# (which starts the central manager) and the two stand-ins, hands in 2,000
# jobs of one second, sends SIGKILL to the central manager a third and two
# thirds of the way through, and prints how long after each restart start
# orders resumed. Fails unless every job got one start order, ran once and
# completed once with code 0. Needs root (the master runs only as root).
#
#   scripts/local-restart.sh [build-dir] [folder]
#
# folder: default ./zorva-local, or $ZORVA_LOCAL; the cluster goes into
# FOLDER/restart. Ports as for scripts/local-jobs.sh, and 19617 for the
# master's datagrams ($ZORVA_MASTER_DGRAM_PORT).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/local-cluster.sh
. "$here/local-cluster.sh"
build=$(cd "${1:-build}" && pwd)
top=${2:-${ZORVA_LOCAL:-./zorva-local}}
negotiator_port=${ZORVA_NEGOTIATOR_PORT:-19614}
collector_port=${ZORVA_COLLECTOR_PORT:-19612}
master_port=${ZORVA_MASTER_PORT:-19616}
master_dgram_port=${ZORVA_MASTER_DGRAM_PORT:-19617}
schedd_port=${ZORVA_SCHEDD_PORT:-19605}
startd_port=${ZORVA_STARTD_PORT:-19611}
run_port=${ZORVA_RUN_PORT:-19618}
jobs=2000
if [ "$(id -u)" -ne 0 ]; then
  echo "local-restart: the master runs only as root" >&2
  exit 1
fi

mkdir -p "$top"
folder=$(cd "$top" && pwd)/restart
rm -rf "$folder"
mkdir -p "$folder"
chmod 755 "$folder"
user=${SUDO_USER:-nobody}
[ "$user" = root ] && user=nobody
group=$(id -gn "$user")
write_standin_cluster "$folder" "$negotiator_port" "$collector_port" "$master_port" \
  "$schedd_port" "$startd_port" "$user" "$group"
chmod 1777 "$folder/comm"
printf 'ZorvaUserid = root\nZorvaConfig = Zorva_config\n' > "$folder/Zorva.cfg"
sed -i -e 's/^  MAX_STARTERS = 2$/  MAX_STARTERS = 200/' -e 's/^  CLASS = small(2)$/  CLASS = small(200)/' \
  -e 's/^MACHINE_UPDATE_INTERVAL = 10$/MACHINE_UPDATE_INTERVAL = 2/' "$folder/Zorva_config"
cat >> "$folder/Zorva_config" <<CFG
MASTER = $build/bin/Zorva_master
NEGOTIATOR = $build/bin/Zorva_negotiator
MASTER_LOG = $folder/log/MasterLog
MASTER_DGRAM_PORT = $master_dgram_port
ZORVA_ADMIN = root
MAIL_PROGRAM = /bin/true
CENTRAL_MANAGER_LIST = $(hostname)
machine $(hostname) {
  STARTD_RUNS_HERE = false
  SCHEDD_RUNS_HERE = false
}
CFG
for _ in $(seq "$jobs"); do echo "small /bin/sleep 1"; done > "$folder/jobs.txt"
log=$folder/log/NegotiatorLog
master_log=$folder/log/MasterLog
sched=$folder/log/schedd.out
export ZORVA_MASTER_CONFIG=$folder/Zorva.cfg
pids=()
stop_all() {
  local p
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
}
trap stop_all EXIT

"$build/bin/Zorva_master" -f > "$folder/log/master.out" 2>&1 &
master=$!
pids+=("$master")
negotiator_pid() {
  grep -F 'Zorva_negotiator started, pid = ' "$master_log" 2>/dev/null | tail -n 1 |
    sed 's/.*pid = //'
}
if ! wait_logged "$master" "$master_log" 'Zorva_negotiator started, pid = ' 1 300 ||
  ! wait_listening "$(negotiator_pid)" "$log" 300; then
  echo "local-restart: the master did not start the central manager; its log:" >&2
  cat "$master_log" "$folder/log/master.out" >&2 || true
  exit 1
fi
start_standins local-restart "$master" "$log" "$sched" || exit 1

count() { grep -c -F -e "$1" "$sched" 2>/dev/null || true; }
# Waits (a tenth of a second at a time, at most a minute) until COMMAND's
# output reaches N.
wait_count() {
  local n=$1
  shift
  local deadline=$((SECONDS + 60))
  until [ "$("$@")" -ge "$n" ]; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}
completions() { count 'reported JobCompletedCmd (10) for step '; }
starts() { count 'JobStart (3) for step '; }
for round in 1 2; do
  if ! wait_count $((round * jobs / 3)) completions; then
    echo "local-restart: the jobs stopped completing before kill $round" >&2
    exit 1
  fi
  victim=$(negotiator_pid)
  kill -KILL "$victim"
  echo "local-restart: killed the central manager (pid $victim) after $(completions) completions"
  until [ "$(negotiator_pid)" != "$victim" ]; do
    kill -0 "$master" || { echo "local-restart: the master ended" >&2; exit 1; }
    sleep 0.1
  done
  restarted=$(date +%s%N)
  before=$(starts)
  if ! wait_count $((before + 1)) starts; then
    echo "local-restart: no start order after restart $round" >&2
    exit 1
  fi
  echo "local-restart: restarted as pid $(negotiator_pid); start orders resumed" \
    "$(( ($(date +%s%N) - restarted) / 1000000 )) ms later"
done
if ! wait_count "$jobs" completions; then
  echo "local-restart: not every job completed" >&2
  exit 1
fi
echo "local-restart: steps kept on their machines at the restarts:" \
  "$(grep -c -F 'as its job-queue daemon reports.' "$log" || true)"

failed=no
for j in $(seq "$jobs"); do
  step=127.0.0.1.$j.0
  s=$(count "JobStart (3) for step $step ")
  r=$(count "step $step runs as pid ")
  c=$(count "reported JobCompletedCmd (10) for step $step with completion code 0:")
  if [ "$s" -ne 1 ] || [ "$r" -ne 1 ] || [ "$c" -ne 1 ]; then
    echo "local-restart: step $step: $s start orders, $r runs, $c completions" >&2
    failed=yes
  fi
done
[ "$failed" = no ] && echo "local-restart: all $jobs jobs started once, ran once, completed once"

status=0
for name in schedd startd master; do
  pid=${!name}
  kill -TERM "$pid"
  rc=0
  wait "$pid" || rc=$?
  echo "local-restart: $name stopped with status $rc"
  [ "$rc" -eq 0 ] || status=1
done
trap - EXIT
[ "$failed" = no ] && [ "$status" -eq 0 ]
