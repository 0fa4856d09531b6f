#!/usr/bin/env bash
# Runs the built programs: writes a one-machine configuration for a local
# cluster of the user's own under a folder (no root, nothing under /etc),
# starts the central manager on it, shows that it is up, sends it one job
# query (refused with -1 until queries are served), and stops it with
# SIGTERM, which must end it with status 0. Other built programs must
# answer their version check.
#
#   scripts/selfcheck.sh [build-dir] [folder]
#
# folder: default ./zorva-local, or $ZORVA_LOCAL. Ports: $ZORVA_NEGOTIATOR_PORT
# (default 19614), $ZORVA_COLLECTOR_PORT (19612), $ZORVA_MASTER_PORT (19616).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/local-cluster.sh
. "$here/local-cluster.sh"
build=$(cd "${1:-build}" && pwd)
folder=${2:-${ZORVA_LOCAL:-./zorva-local}}
negotiator_port=${ZORVA_NEGOTIATOR_PORT:-19614}
collector_port=${ZORVA_COLLECTOR_PORT:-19612}
master_port=${ZORVA_MASTER_PORT:-19616}

test -f "$build/zorva.cat"
shopt -s nullglob
for p in "$build"/bin/*; do
  case "$(basename "$p")" in
    Zorva_negotiator) ;;  # a daemon: run below
    *) "$p" -v ;;
  esac
done

negotiator=$build/bin/Zorva_negotiator
if [ ! -x "$negotiator" ]; then
  echo "selfcheck: no central manager built yet"
  exit 0
fi

# The local cluster's folder: configuration, communication directory, log.
mkdir -p "$folder"
folder=$(cd "$folder" && pwd)
write_local_cluster "$folder" 755 "$negotiator_port" "$collector_port" "$master_port" \
  scripts/selfcheck.sh ::1
log=$folder/log/NegotiatorLog
rm -f "$log"  # so that "up" is read from this run's log only
echo "selfcheck: local cluster in $folder"

ZORVA_MASTER_CONFIG=$folder/Zorva.cfg "$negotiator" -f -c "$folder/comm" \
  > "$folder/log/negotiator.out" 2>&1 &
pid=$!

# Up: the three listeners have opened their sockets (30 s at most).
if ! wait_listening "$pid" "$log" 300; then
  echo "selfcheck: the central manager did not come up; its log:" >&2
  cat "$log" "$folder/log/negotiator.out" >&2 || true
  kill -TERM "$pid" 2>/dev/null || true
  exit 1
fi
grep -e 'ZORVA_NEGOTIATOR STARTING UP' -e 'Listening on' "$log"
# A job query (transaction 31 from a tool): one record of protocol version
# 234 and route word 0x1300001f; the answer is one int in a record. Job
# queries are not served yet: the answer must be the refusal -1, with the
# reason in the log.
query=ok
if exec 3<>"/dev/tcp/127.0.0.1/$negotiator_port"; then
  printf '\x80\x00\x00\x08\x00\x00\x00\xea\x13\x00\x00\x1f' >&3
  reply=$(timeout 10 head -c 8 <&3 | od -An -tx1 | tr -d ' \n' || true)
  exec 3>&-
  case "$reply" in
    80000004ffffffff)
      echo "selfcheck: QueryJobs (31) on port $negotiator_port refused (-1)"
      if ! grep -e 'is not served yet' -e 'Refused transaction' "$log"; then
        echo "selfcheck: the refusal's reason is not in the log" >&2
        query=bad
      fi
      ;;
    "") echo "selfcheck: QueryJobs (31) on port $negotiator_port: no answer" >&2; query=bad ;;
    *) echo "selfcheck: QueryJobs (31) on port $negotiator_port answered $reply, not the refusal" >&2; query=bad ;;
  esac
else
  query=bad
fi

kill -TERM "$pid"
rc=0
wait "$pid" || rc=$?
grep 'Killed by SIGTERM' "$log"
if [ "$rc" -ne 0 ]; then
  echo "selfcheck: the central manager ended with status $rc" >&2
  exit 1
fi
[ "$query" = ok ] || exit 1
echo "selfcheck: the central manager started, listened and stopped cleanly (status 0)"
