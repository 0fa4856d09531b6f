# shellcheck shell=bash
# Sourced by scripts/selfcheck.sh, scripts/valgrind-check.sh,
# scripts/local-jobs.sh and scripts/local-restart.sh: the one-machine local
# cluster of the user's own that they run the central manager on (no root,
# nothing under /etc), and the stand-ins that run its jobs.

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

# Writes the configuration of a local cluster that runs jobs under FOLDER:
# the master file Zorva.cfg, the file Zorva_config it names, and the
# communication and log directories. The one machine, 127.0.0.1, is the
# job-queue, execution and resource-manager machine and serves the class
# "small" with two starters; a request starts a pass at once and completed
# steps are removed after 5 seconds. USER and GROUP get their stanzas, the
# user's with MAXJOBS when given (its steps beyond that many wait), and this
# host's name a machine stanza of its own, for the tools that connect over
# the Unix socket. The tools send their requests to the central manager on
# this host (CENTRAL_MANAGER_LIST).
#
#   write_standin_cluster FOLDER NEGOTIATOR_PORT COLLECTOR_PORT MASTER_PORT SCHEDD_PORT STARTD_PORT USER GROUP [MAXJOBS]
write_standin_cluster() {
  local folder=$1 negotiator_port=$2 collector_port=$3 master_port=$4 schedd_port=$5
  local startd_port=$6 user=$7 group=$8 maxjobs=${9:-}
  local user_limit=
  if [ -n "$maxjobs" ]; then user_limit="  MAXJOBS = $maxjobs"; fi
  mkdir -p "$folder/comm" "$folder/log"
  chmod 755 "$folder/comm"
  printf '# Master configuration file of a local cluster that runs jobs.\nZorvaConfig = Zorva_config\n' \
    > "$folder/Zorva.cfg"
  cat > "$folder/Zorva_config" <<CFG
# Local cluster that runs jobs, written by scripts/local-jobs.sh.
NEGOTIATOR_STREAM_PORT = $negotiator_port
COLLECTOR_STREAM_PORT = $collector_port
MASTER_STREAM_PORT = $master_port
SCHEDD_STREAM_PORT = $schedd_port
STARTD_STREAM_PORT = $startd_port
COMM = $folder/comm
LOG_DIRECTORY = $folder/log
CM_LOG = $folder/log/NegotiatorLog
CM_DEBUG = D_ALWAYS D_DETAIL
MIN_CM_CYCLE_DELAY = 0
MAX_CM_CYCLE_DELAY = 1
CM_REMOVE_COMPLETED = 5
MACHINE_UPDATE_INTERVAL = 10
RESOURCE_MANAGER = 127.0.0.1
CENTRAL_MANAGER_LIST = $(hostname)
user default {
}
user $user {
$user_limit
}
group default {
}
group $group {
}
class default {
  user default {
  }
}
class small {
  user default {
  }
}
machine 127.0.0.1 {
  SCHEDD_RUNS_HERE = true
  STARTD_RUNS_HERE = true
  MAX_STARTERS = 2
  CLASS = small(2)
}
CFG
  # A tool on the Unix socket comes from this host, by its name.
  case "$(hostname)" in
    127.0.0.1 | localhost) ;;
    *) printf 'machine %s {\n}\n' "$(hostname)" >> "$folder/Zorva_config" ;;
  esac
}

# Starts the execution stand-in, waits until the log LOG of the process PID
# shows its machine available (at most 30 s), then starts the job-queue
# stand-in, on FOLDER/jobs.txt when there is one, with its output in
# SCHEDD_OUT. Reads build,
# folder, run_port, user and group; sets startd and schedd and adds both to
# pids. NAME begins the error line.
#
#   start_standins NAME PID LOG SCHEDD_OUT
start_standins() {
  local name=$1 watched=$2 log=$3 schedd_out=$4
  "$build/standins/zv_startd_standin" -d "$folder" -r "$run_port" -m 127.0.0.1 \
    > "$folder/log/startd.out" 2>&1 &
  startd=$!
  pids+=("$startd")
  if ! wait_logged "$watched" "$log" 'Marking startd available in machine object for 127.0.0.1' 1 300; then
    echo "$name: the execution stand-in's machine did not come up" >&2
    cat "$folder/log/startd.out" >&2
    return 1
  fi
  local jobs=()
  if [ -f "$folder/jobs.txt" ]; then jobs=(-j "$folder/jobs.txt"); fi
  "$build/standins/zv_schedd_standin" "${jobs[@]}" -u "$user" -g "$group" -r "$run_port" \
    -t 30 > "$schedd_out" 2>&1 &
  schedd=$!
  pids+=("$schedd")
}

# Starts a private munged in DIR (made searchable by all, as munged wants of
# its socket's folder): a new key of its own (mode 0400) and its socket, pid,
# log and seed files, all in DIR. Sets munge_socket and munged_pid; fails
# when munged cannot start. The cluster's machines share one key: a
# cluster of several hosts copies DIR/munge.key to each of them.
#
#   start_munged DIR
start_munged() {
  local dir=$1
  mkdir -p "$dir"
  chmod 711 "$dir"
  rm -f "$dir/munge.key"
  mungekey --create --keyfile="$dir/munge.key" || return 1
  chmod 400 "$dir/munge.key"
  munge_socket=$dir/munge.socket
  if ! munged --socket="$munge_socket" --key-file="$dir/munge.key" --pid-file="$dir/munged.pid" \
      --log-file="$dir/munged.log" --seed-file="$dir/munged.seed" < /dev/null > /dev/null; then
    cat "$dir/munged.log" >&2 2>/dev/null || true
    return 1
  fi
  local _
  for _ in $(seq 50); do
    [ -s "$dir/munged.pid" ] && break
    sleep 0.1
  done
  munged_pid=$(cat "$dir/munged.pid") || return 1
}

# Stops the munged start_munged started, by its pid, and waits until it has
# ended (at most 5 s, then it is killed), so that its folder may go.
#
#   stop_munged
stop_munged() {
  if [ -n "${munged_pid:-}" ]; then
    kill -TERM "$munged_pid" 2>/dev/null || true
    local _
    for _ in $(seq 50); do
      kill -0 "$munged_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$munged_pid" 2>/dev/null || true
    munged_pid=
  fi
}
