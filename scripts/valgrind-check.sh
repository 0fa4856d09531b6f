#!/usr/bin/env bash
# Runs the central manager of a build under valgrind's memcheck on a
# one-machine local cluster of its own (written like scripts/selfcheck.sh
# writes one, under a temporary folder): start, one request for every code
# of its command table (a header and an empty body each), a job query of a
# verified requester over TCP (a MUNGE credential of the run's own munged)
# and over the Unix socket, SIGTERM. Fails on any memory error, on any
# definite leak, when a verified query gets no whole answer, and when the
# daemon does not come up or does not end with status 0.
#
#   scripts/valgrind-check.sh [build-dir]
#
# Ports: $ZORVA_VALGRIND_PORT_BASE (default 29610) + 4 (negotiator), + 2
# (collector) and + 6 (master, where nothing listens).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
# shellcheck source=scripts/local-cluster.sh
. "$here/local-cluster.sh"
build=$(cd "${1:-build}" && pwd)
negotiator=$build/bin/Zorva_negotiator
base=${ZORVA_VALGRIND_PORT_BASE:-29610}
negotiator_port=$((base + 4))
collector_port=$((base + 2))
master_port=$((base + 6))

command -v valgrind >/dev/null || { echo "valgrind-check: valgrind is not installed" >&2; exit 1; }
test -x "$negotiator" || { echo "valgrind-check: no $negotiator" >&2; exit 1; }

folder=$(mktemp -d "${TMPDIR:-/tmp}/zorva-valgrind.XXXXXX")
pid=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  stop_munged
  rm -rf "$folder"
}
trap cleanup EXIT

write_local_cluster "$folder" 700 "$negotiator_port" "$collector_port" "$master_port" \
  scripts/valgrind-check.sh
log=$folder/log/NegotiatorLog
report=$folder/valgrind.txt
# The run's own munged verifies the users' requests; it wants every folder
# above its socket searchable by all.
chmod 711 "$folder"
start_munged "$folder/munge" || { echo "valgrind-check: munged did not start" >&2; exit 1; }
echo "MUNGE_SOCKET = $munge_socket" >> "$folder/Zorva_config"

ZORVA_MASTER_CONFIG=$folder/Zorva.cfg valgrind --tool=memcheck --error-exitcode=97 \
  --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite \
  --suppressions="$here/valgrind.supp" --log-file="$report" \
  "$negotiator" -f -c "$folder/comm" > "$folder/log/negotiator.out" 2>&1 &
pid=$!

fail() {
  echo "valgrind-check: $*" >&2
  cat "$log" "$folder/log/negotiator.out" "$report" >&2 2>/dev/null || true
  exit 1
}

# Up: its three listeners have opened their sockets (valgrind is slow).
wait_listening "$pid" "$log" 1200 || fail "the central manager did not come up"

# The codes the central manager registers, by their names in the table.
mapfile -t codes < <(
  grep -o 'initCmd([A-Za-z0-9_]*' "$root/cm/core/cmCommandTable.cpp" | sed 's/initCmd(//' | sort -u |
  while read -r name; do
    sed -n "s/^ZV_COMMAND($name, *\([0-9]*\)).*/\1/p" "$root/lib/fwork/AllCommands.def"
  done | sort -n -u)
[ "${#codes[@]}" -gt 0 ] || fail "no codes found in the command table"

# One record per code: version 234, route word tool (1) to central manager
# (3) with the code, no body; each must be answered with one int, but for the
# one-way reports ("none" in the reply column of docs/wire-protocol.md), which
# must close the connection without a byte. 19 answers only after the buffer
# its record carries, and 7 and 171 only after a job list read whole: without
# one the record is cut off, and not answered. The step reports (8 to 12, 98,
# 99, 114, 174 to 179), the step-limit report (90), the spool move (156) and
# the codes only a manager machine or a region manager may send (193, 206,
# 243, 246, 259, 265) answer nothing to a record cut off before its body, or
# to a sender without the role (this one is configured as none);
# nor do a checkpoint update whose record cannot be read (93), the user
# requests acted on only once their record is read whole (the cancel 39,
# hold 40, priority 38, favour 41 and 42, preempt 95, run scheduler 134,
# move 143, migration order 238, modification 35, external start 84,
# fair-share query 154), the machine notices (45 to 47, 85, 86) and the
# daemon-information request (82), which never answer, the clean-machine
# and clear-drained requests (21, 250), which answer no one unverified, the
# reservation exchange of older job-queue daemons (132, refused by
# the filter before it is read), a scale-across list that cannot be read
# (172) or a distribution failure whose fields cannot be read (183).
one_way=" 7 8 9 10 11 12 19 21 22 23 24 35 38 39 40 41 42 45 46 47 82 84 85 86 90 93 95 98 99 114 132 134 143 154 156 169 171 172 174 175 176 177 178 179 180 183 185 186 193 206 228 238 243 246 250 259 265 "
# A query that cannot read its parameters answers its ending integer
# alone, as an integer element (type 29, then the value).
element_reply=" 18 31 32 119 147 230 231 "
unanswered=()
for code in "${codes[@]}"; do
  word=$(printf '13%06x' "$code")
  bytes="\\x80\\x00\\x00\\x08\\x00\\x00\\x00\\xea\\x${word:0:2}\\x${word:2:2}\\x${word:4:2}\\x${word:6:2}"
  exec 3<>"/dev/tcp/127.0.0.1/$negotiator_port" || fail "cannot connect for code $code"
  printf "$bytes" >&3
  reply=$(timeout 60 head -c 8 <&3 | od -An -tx1 | tr -d ' \n' || true)
  exec 3>&-
  if [[ "$one_way" == *" $code "* ]]; then
    [ -z "$reply" ] || unanswered+=("$code")
    continue
  fi
  if [[ "$element_reply" == *" $code "* ]]; then
    [ "$reply" = 800000080000001d ] || unanswered+=("$code")
    continue
  fi
  case "$reply" in
    80000004????????) ;;
    *) unanswered+=("$code") ;;
  esac
done
[ "${#unanswered[@]}" -eq 0 ] || fail "codes not answered as documented: ${unanswered[*]}"
echo "valgrind-check: ${#codes[@]} codes answered"

# Verified requests: the job-listing stand-in's job query (31) of every job,
# over TCP with a credential the daemon decodes, then over the Unix socket.
# No job was handed in: the listing is its heading alone.
for way in tcp unix; do
  options=()
  [ "$way" = unix ] && options=(-U "$folder/comm/negotiator_unix_stream_socket")
  listing=$(ZORVA_MASTER_CONFIG=$folder/Zorva.cfg timeout 120 "$build/standins/zv_jobs_standin" \
    "${options[@]}") || fail "the verified job query over $way got no whole answer"
  [ "$(echo "$listing" | wc -l)" -eq 1 ] || fail "the job query over $way lists jobs where none was"
done
echo "valgrind-check: verified job queries answered over TCP and the Unix socket"

kill -TERM "$pid"
rc=0
wait "$pid" || rc=$?
pid=
grep -q 'Killed by SIGTERM' "$log" || fail "no \"Killed by SIGTERM\" in the log"
case "$rc" in
  0) ;;
  97) fail "memcheck found errors or definite leaks" ;;
  *) fail "the central manager ended with status $rc" ;;
esac
grep -q 'ERROR SUMMARY: 0 errors' "$report" || fail "memcheck did not report a clean run"
grep -q 'definitely lost: 0 bytes' "$report" || grep -q 'All heap blocks were freed' "$report" ||
  fail "memcheck did not check for leaks"
echo "valgrind-check: no memory errors and no definite leaks"
