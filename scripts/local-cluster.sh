# shellcheck shell=bash
# Sourced by scripts/selfcheck.sh and scripts/valgrind-check.sh: the
# one-machine local cluster of the user's own that both run the central
# manager on (no root, nothing under /etc).

# Writes the cluster's configuration under FOLDER: the master file
# Zorva.cfg, the file Zorva_config it names, and the communication (mode
# COMM_MODE) and log directories. The machines are this host, localhost,
# 127.0.0.1 and each MACHINE; WRITER names the script in the file's header.
# Lines in $LOCAL_MASTER_FILE_LINES are added to the master file and those in
# $LOCAL_CLUSTER_LINES to the global file.
#
#   write_local_cluster FOLDER COMM_MODE NEGOTIATOR_PORT COLLECTOR_PORT MASTER_PORT WRITER [MACHINE...]
write_local_cluster() {
  local folder=$1 comm_mode=$2 negotiator_port=$3 collector_port=$4 master_port=$5 writer=$6
  shift 6
  mkdir -p "$folder/comm" "$folder/log"
  chmod "$comm_mode" "$folder/comm"
  cat > "$folder/Zorva.cfg" <<CFG
# Master configuration file of a one-machine local cluster.
ZorvaConfig = Zorva_config
${LOCAL_MASTER_FILE_LINES:-}
CFG
  {
    cat <<CFG
# One-machine local cluster, written by $writer.
NEGOTIATOR_STREAM_PORT = $negotiator_port
COLLECTOR_STREAM_PORT = $collector_port
MASTER_STREAM_PORT = $master_port
COMM = $folder/comm
LOG_DIRECTORY = $folder/log
CM_LOG = $folder/log/NegotiatorLog
MAX_CM_CYCLE_DELAY = 60
MIN_CM_CYCLE_DELAY = 5
${LOCAL_CLUSTER_LINES:-}
CFG
    # The lines of $LOCAL_MACHINE_LINES go into this host's stanza.
    printf 'machine %s {\n%s}\n' "$(hostname)" "${LOCAL_MACHINE_LINES:-}"
    local machine
    for machine in localhost 127.0.0.1 "$@"; do
      printf 'machine %s {\n}\n' "$machine"
    done
  } > "$folder/Zorva_config"
}

# Waits until the central manager PID has opened its three listeners, as its
# LOG says, checking every tenth of a second TRIES times; fails when it ends
# first or is not up by then.
#
#   wait_listening PID LOG TRIES
wait_listening() {
  local pid=$1 log=$2 tries=$3
  for _ in $(seq "$tries"); do
    kill -0 "$pid" 2>/dev/null || return 1
    if [ -f "$log" ] && [ "$(grep -c -e 'Listening on stream port' -e 'Listening on Unix stream socket' "$log")" -ge 3 ]; then
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# Waits until LOG has COUNT lines that contain TEXT while PID runs, checking
# every tenth of a second TRIES times.
#
#   wait_logged PID LOG TEXT COUNT TRIES
wait_logged() {
  local pid=$1 log=$2 text=$3 count=$4 tries=$5
  for _ in $(seq "$tries"); do
    kill -0 "$pid" 2>/dev/null || return 1
    if [ -f "$log" ] && [ "$(grep -c -F -e "$text" "$log")" -ge "$count" ]; then
      return 0
    fi
    sleep 0.1
  done
  return 1
}
