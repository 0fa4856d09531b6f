#!/usr/bin/env bash
# Runs the built programs: writes a one-machine configuration for a local
# cluster of the user's own under a folder (nothing under /etc), starts the
# central manager on it, shows that it is up, lists its jobs with the
# job-listing stand-in (none), and stops it with SIGTERM,
# which must end it with status 0. Run as root, the master starts the
# central manager (Zorva_master -f, the invoking user as ZorvaUserid and
# ZORVA_ADMIN, no execution or job-queue daemon on this host) and SIGTERM to
# the master must stop both, the master with status 0; run as another user,
# the master must refuse to start and the central manager runs alone. Other built programs must answer their
# version check.
#
#   scripts/selfcheck.sh [build-dir] [folder]
#
# folder: default ./zorva-local, or $ZORVA_LOCAL. Ports: $ZORVA_NEGOTIATOR_PORT
# (default 19614), $ZORVA_COLLECTOR_PORT (19612), $ZORVA_MASTER_PORT (19616),
# $ZORVA_MASTER_DGRAM_PORT (19617).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/local-cluster.sh
. "$here/local-cluster.sh"
build=$(cd "${1:-build}" && pwd)
folder=${2:-${ZORVA_LOCAL:-./zorva-local}}
negotiator_port=${ZORVA_NEGOTIATOR_PORT:-19614}
collector_port=${ZORVA_COLLECTOR_PORT:-19612}
master_port=${ZORVA_MASTER_PORT:-19616}
master_dgram_port=${ZORVA_MASTER_DGRAM_PORT:-19617}

test -f "$build/zorva.cat"
shopt -s nullglob
as_root=no
[ "$(id -u)" -eq 0 ] && as_root=yes
for p in "$build"/bin/*; do
  case "$(basename "$p")" in
    Zorva_negotiator) ;;  # a daemon: run below
    Zorva_master) [ "$as_root" = yes ] && "$p" -v ;;  # refuses other users: below
    *) "$p" -v ;;
  esac
done
master=$build/bin/Zorva_master

negotiator=$build/bin/Zorva_negotiator
if [ ! -x "$negotiator" ]; then
  echo "selfcheck: no central manager built yet"
  exit 0
fi

# The local cluster's folder: configuration, communication directory, log.
mkdir -p "$folder"
folder=$(cd "$folder" && pwd)
master_pid=
master_log=$folder/log/MasterLog
if [ "$as_root" = yes ] && [ -x "$master" ]; then
  user=${SUDO_USER:-$(id -un)}
  LOCAL_MASTER_FILE_LINES="ZorvaUserid = $user"
  LOCAL_CLUSTER_LINES="MASTER = $master
MASTER_LOG = $master_log
MASTER_DGRAM_PORT = $master_dgram_port
ZORVA_ADMIN = $user
CENTRAL_MANAGER_LIST = $(hostname)
NEGOTIATOR = $negotiator"
  LOCAL_MACHINE_LINES=$'  STARTD_RUNS_HERE = false\n  SCHEDD_RUNS_HERE = false\n'
  write_local_cluster "$folder" 1777 "$negotiator_port" "$collector_port" "$master_port" \
    scripts/selfcheck.sh ::1
  rm -f "$master_log" "$folder/log/NegotiatorLog"
  echo "selfcheck: local cluster in $folder"
  ZORVA_MASTER_CONFIG=$folder/Zorva.cfg "$master" -f > "$folder/log/master.out" 2>&1 &
  master_pid=$!
  if ! wait_logged "$master_pid" "$master_log" 'Listening on' 2 300; then
    echo "selfcheck: the master did not come up; its log:" >&2
    cat "$master_log" "$folder/log/master.out" >&2 || true
    kill -TERM "$master_pid" 2>/dev/null || true
    exit 1
  fi
  grep 'Listening on' "$master_log"
else
  write_local_cluster "$folder" 755 "$negotiator_port" "$collector_port" "$master_port" \
    scripts/selfcheck.sh ::1
  echo "selfcheck: local cluster in $folder"
  if [ -x "$master" ]; then
    rc=0
    ZORVA_MASTER_CONFIG=$folder/Zorva.cfg "$master" -f > "$folder/log/master.out" 2>&1 || rc=$?
    if [ "$rc" -ne 1 ] || ! grep -q 'must be owned by root' "$folder/log/master.out"; then
      echo "selfcheck: the master did not refuse a user other than root (status $rc)" >&2
      cat "$folder/log/master.out" >&2
      exit 1
    fi
    echo "selfcheck: not root: $(head -n 1 "$folder/log/master.out") The central manager runs alone."
  fi
fi
log=$folder/log/NegotiatorLog
if [ -n "$master_pid" ]; then
  # The master starts the central manager: this host heads the list.
  if ! wait_logged "$master_pid" "$master_log" 'Zorva_negotiator started, pid = ' 1 300; then
    echo "selfcheck: the master did not start the central manager; its log:" >&2
    cat "$master_log" >&2 || true
    kill -TERM "$master_pid" 2>/dev/null || true
    exit 1
  fi
  pid=$(grep -F 'Zorva_negotiator started, pid = ' "$master_log" | tail -n 1 | sed 's/.*pid = //')
  grep -F 'Zorva_negotiator started, pid = ' "$master_log"
else
  rm -f "$log"  # so that "up" is read from this run's log only
  ZORVA_MASTER_CONFIG=$folder/Zorva.cfg "$negotiator" -f -c "$folder/comm" \
    > "$folder/log/negotiator.out" 2>&1 &
  pid=$!
fi

# Up: the three listeners have opened their sockets (30 s at most).
if ! wait_listening "$pid" "$log" 300; then
  echo "selfcheck: the central manager did not come up; its log:" >&2
  cat "$log" "$folder/log/negotiator.out" >&2 || true
  kill -TERM "$pid" 2>/dev/null || true
  exit 1
fi
grep -e 'ZORVA_NEGOTIATOR STARTING UP' -e 'Listening on' "$log"
# A job query (transaction 31) of every job by the job-listing stand-in
# over the central manager's Unix socket, where the connection tells who
# asks: the whole answer must come, with no job, as none was handed in.
query=ok
if listing=$(ZORVA_MASTER_CONFIG=$folder/Zorva.cfg timeout 60 "$build/standins/zv_jobs_standin" \
    -U "$folder/comm/negotiator_unix_stream_socket"); then
  echo "selfcheck: QueryJobs (31) over the Unix socket answered:"
  echo "$listing" | sed 's/^/  /'
  if [ "$(echo "$listing" | wc -l)" -ne 1 ]; then
    echo "selfcheck: the listing names jobs where none was handed in" >&2
    query=bad
  fi
else
  echo "selfcheck: QueryJobs (31) over the Unix socket failed" >&2
  query=bad
fi

if [ -n "$master_pid" ]; then
  # SIGTERM to the master stops its daemons, then the master.
  kill -TERM "$master_pid"
  rc=0
  wait "$master_pid" || rc=$?
  grep 'Received SIGTERM, shutting down master' "$master_log"
  if [ "$rc" -ne 0 ]; then
    echo "selfcheck: the master ended with status $rc; its log:" >&2
    cat "$master_log" >&2
    exit 1
  fi
  if kill -0 "$pid" 2>/dev/null; then
    echo "selfcheck: the central manager outlived its master" >&2
    kill -TERM "$pid"
    exit 1
  fi
  grep 'Killed by SIGTERM' "$log"
  echo "selfcheck: the master started the central manager, listened and stopped both cleanly (status 0)"
else
  kill -TERM "$pid"
  rc=0
  wait "$pid" || rc=$?
  grep 'Killed by SIGTERM' "$log"
  if [ "$rc" -ne 0 ]; then
    echo "selfcheck: the central manager ended with status $rc" >&2
    exit 1
  fi
fi
[ "$query" = ok ] || exit 1
echo "selfcheck: the central manager started, listened and stopped cleanly (status 0)"
