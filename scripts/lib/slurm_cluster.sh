#!/usr/bin/env bash
# A one-node Slurm cluster on this machine, for the suite and for trying the job-array recipe.
#
#   scripts/lib/slurm_cluster.sh start   installs slurm-wlm and munge where missing, writes the
#                                        configuration into the state folder, starts munged,
#                                        slurmctld and slurmd (no systemd needed) and waits
#                                        until the node is idle
#   scripts/lib/slurm_cluster.sh stop    cancels what is still queued, ends exactly the daemons
#                                        that start began (by their pid files) and removes the
#                                        state folder
#
# The state folder is MARQUILL_SLURM_STATE, /tmp/marquill-slurm unless set. Its own munge key and
# socket keep it apart from any munge the machine already runs. Commands such as sbatch and squeue
# reach the cluster with SLURM_CONF=<state>/slurm.conf, which `start` prints. Run as root.
set -euo pipefail

state=${MARQUILL_SLURM_STATE:-/tmp/marquill-slurm}
ctld_port=${MARQUILL_SLURM_PORT:-6817}
slurmd_port=$((ctld_port + 1))

fail() { echo "slurm_cluster: $*" >&2; exit 1; }

install_missing() {
  local missing=()
  for package in slurm-wlm munge; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  apt-get update -qq
  # Where the machine has no systemd the packages start nothing; where it does, their services
  # use the system's own paths and ports, which this cluster leaves alone.
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" </dev/null >/dev/null
}

port_in_use() {
  ss -Htln "sport = :$1" 2>/dev/null | grep -q .
}

# slurmd measures the machine as it will report itself on registering, so the node's line
# always matches: its CPUs and sockets, and its memory in MiB.
node_line() {
  local host=$1 measured
  measured=$(slurmd -C | head -n 1)
  [[ $measured == NodeName=*' '* ]] || fail "slurmd -C gave no node line: $measured"
  echo "NodeName=$host ${measured#NodeName=* } NodeAddr=127.0.0.1 State=UNKNOWN"
}

write_config() {
  local host=$1
  cat >"$state/slurm.conf" <<EOF
ClusterName=marquill
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$state/munge/munge.socket
StateSaveLocation=$state/slurmctld
SlurmdSpoolDir=$state/slurmd
SlurmctldPidFile=$state/slurmctld.pid
SlurmdPidFile=$state/slurmd.pid
SlurmctldLogFile=$state/slurmctld.log
SlurmdLogFile=$state/slurmd.log
PlugStackConfig=$state/plugstack.conf
ProctrackType=proctrack/linuxproc
TaskPlugin=task/affinity
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/backfill
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
MailProg=/bin/true
ReturnToService=2
KillWait=10
MinJobAge=600
$(node_line "$host")
PartitionName=main Nodes=ALL Default=YES MaxTime=INFINITE State=UP
EOF
  : >"$state/plugstack.conf"
}

start_munge() {
  # munged wants its key private and its socket's folder open to every user.
  mkdir -p "$state/munge-key" "$state/munge"
  chmod 0700 "$state/munge-key"
  chmod 0755 "$state/munge"
  dd if=/dev/urandom of="$state/munge-key/munge.key" bs=1024 count=1 status=none
  chmod 0400 "$state/munge-key/munge.key"
  munged --key-file="$state/munge-key/munge.key" --socket="$state/munge/munge.socket" \
    --pid-file="$state/munged.pid" --log-file="$state/munged.log" \
    --seed-file="$state/munge-key/munged.seed" ||
    fail "munged did not start; $state/munged.log says: $(tail -n 3 "$state/munged.log" 2>&1)"
}

# The pid a daemon wrote, but only while that process is still the daemon: a pid the system has
# since given to another program is never signalled.
daemon_pid() {
  local name=$1 pid
  pid=$(cat "$state/$name.pid" 2>/dev/null) || return 1
  [[ $pid =~ ^[0-9]+$ ]] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "$name" ] && echo "$pid"
}

wait_for_pid_file() {
  local name=$1
  for _ in $(seq 100); do
    daemon_pid "$name" >/dev/null && return 0
    sleep 0.1
  done
  fail "$name did not start; $state/$name.log says: $(tail -n 5 "$state/$name.log" 2>&1)"
}

wait_until_idle() {
  local node=$1 node_state=""
  for _ in $(seq 300); do
    node_state=$(sinfo -h -n "$node" -o %T 2>/dev/null || true)
    [ "$node_state" = idle ] && return 0
    sleep 0.1
  done
  fail "node $node is '${node_state:-unknown}', not idle, after 30 s; see $state/slurmctld.log"
}

start() {
  [ "$(id -u)" -eq 0 ] || fail "run as root: slurmd runs the jobs as their users"
  [ -e "$state" ] && fail "$state exists: a cluster runs from it, or one was not stopped"
  install_missing
  for port in "$ctld_port" "$slurmd_port"; do
    port_in_use "$port" && fail "port $port is in use; set MARQUILL_SLURM_PORT to another"
  done
  local host
  host=$(hostname -s)
  # Whatever fails from here on, what was started so far is ended again.
  trap 'stop' EXIT
  mkdir -p "$state/slurmctld" "$state/slurmd"
  chmod 0755 "$state"
  write_config "$host"
  export SLURM_CONF="$state/slurm.conf"
  start_munge
  wait_for_pid_file munged
  slurmctld -f "$SLURM_CONF" -i
  wait_for_pid_file slurmctld
  slurmd -f "$SLURM_CONF" -N "$host"
  wait_for_pid_file slurmd
  wait_until_idle "$host"
  trap - EXIT
  echo "Slurm runs on $host with $(grep -o 'CPUs=[0-9]*' "$SLURM_CONF"); use SLURM_CONF=$SLURM_CONF"
}

# Each daemon takes a second or two to end, so all are told at once and then waited for.
stop_daemons() {
  local pids=() pid
  for name in slurmd slurmctld munged; do
    pid=$(daemon_pid "$name") && kill -TERM "$pid" 2>/dev/null && pids+=("$pid")
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq 100); do
      [ -d "/proc/$pid" ] || continue 2
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  done
}

stop() {
  [ -d "$state" ] || return 0
  export SLURM_CONF="$state/slurm.conf"
  # Jobs' steps outlive slurmd, so they are ended through the controller while it still runs.
  if daemon_pid slurmctld >/dev/null; then
    scancel --quiet --partition=main 2>/dev/null || true
    for _ in $(seq 100); do
      [ -z "$(squeue -h -t RUNNING,COMPLETING 2>/dev/null)" ] && break
      sleep 0.1
    done
  fi
  stop_daemons
  rm -rf "$state"
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  *) fail "usage: $0 start|stop" ;;
esac
