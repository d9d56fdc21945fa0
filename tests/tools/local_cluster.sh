#!/usr/bin/env bash
# A Slurm cluster of several nodes on this one machine, for the tests and the
# benchmarks: one slurmctld and a slurmd for each node, each with its own
# port, spool, pid file and log.
#   local_cluster.sh start DIR NODES   writes DIR/slurm.conf for the nodes n1..nNODES
#                                      (one processor each), starts munged,
#                                      slurmctld and the slurmds, waits for them
#   local_cluster.sh fail DIR NODE     the node is lost: its slurmd and the
#                                      processes it started are killed, and it
#                                      is set down
#   local_cluster.sh hold DIR NODE     the node takes no new element and what
#                                      it runs is frozen (SIGSTOP): it can
#                                      neither end nor be followed
#   local_cluster.sh release DIR NODE  undoes hold
#   local_cluster.sh stop DIR          stops every daemon by its process id
# The clients find the cluster with SLURM_CONF=DIR/slurm.conf.
set -euo pipefail

mode=$1
dir=$(cd "$2" && pwd)

stop_pid_file() {
  local file=$1
  if [ -s "$file" ]; then
    local pid
    pid=$(cat "$file")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    rm -f "$file"
  fi
}

# The processes a node's slurmd started carry its name in their environment;
# the step daemon above them goes with them.
node_processes() {
  local node=$1 pid parent
  for pid in $(grep -l -s -z -x "SLURMD_NODENAME=$node" /proc/[0-9]*/environ | cut -d/ -f3); do
    echo "$pid"
    parent=$(awk '{print $4}' "/proc/$pid/stat" 2>/dev/null || true)
    if [ -n "$parent" ] && [ "$(cat "/proc/$parent/comm" 2>/dev/null)" = slurmstepd ]; then echo "$parent"; fi
  done | sort -u
}

stop() {
  for pid_file in "$dir"/slurmd-*.pid; do [ -e "$pid_file" ] && stop_pid_file "$pid_file"; done
  for node in $(cat "$dir/nodes" 2>/dev/null); do
    for pid in $(node_processes "$node"); do kill -9 "$pid" 2>/dev/null || true; done
  done
  stop_pid_file "$dir/slurmctld.pid"
  stop_pid_file "$dir/munged.pid"
}

# A port that no socket of this machine has (ports in /proc/net/tcp are hex).
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 30000))
    grep -qi ":$(printf %04X "$port") " /proc/net/tcp /proc/net/tcp6 2>/dev/null || break
  done
  echo "$port"
}

case "$mode" in
  start)
    count=$3
    mkdir -p "$dir/state" "$dir/munge"
    chmod 700 "$dir/munge"
    dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 status=none
    chmod 400 "$dir/munge/munge.key"
    munged --force --socket="$dir/munge/munge.socket" --key-file="$dir/munge/munge.key" \
      --pid-file="$dir/munged.pid" --log-file="$dir/munged.log" --seed-file="$dir/munge/seed"
    host=$(hostname -s)
    nodes=$(seq -f "n%g" 1 "$count" | tr '\n' ' ')
    echo "$nodes" > "$dir/nodes"
    {
      cat <<CONF
ClusterName=mevolt
SlurmctldHost=$host
SlurmctldPort=$(free_port)
AuthType=auth/munge
AuthInfo=socket=$dir/munge/munge.socket
CredType=cred/munge
SlurmUser=$(id -un)
SlurmdUser=root
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool-%n
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd-%n.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/d-%n.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/backfill
SchedulerParameters=sched_interval=1
MpiDefault=none
ReturnToService=2
JobCompType=jobcomp/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MinJobAge=2
CONF
      for node in $nodes; do
        echo "NodeName=$node NodeHostname=$host NodeAddr=127.0.0.1 Port=$(free_port) CPUs=1 State=UNKNOWN"
      done
      echo "PartitionName=batch Nodes=$(echo $nodes | tr ' ' ',') Default=YES MaxTime=INFINITE State=UP"
    } > "$dir/slurm.conf"
    export SLURM_CONF="$dir/slurm.conf"
    slurmctld -f "$dir/slurm.conf" -i
    for node in $nodes; do
      mkdir -p "$dir/spool-$node"
      slurmd -f "$dir/slurm.conf" -N "$node"
    done
    for _ in $(seq 150); do
      up=$(sinfo -h -N -o "%N %t" 2>/dev/null | grep -cE " (idle|mix)" || true)
      [ "$up" = "$count" ] && exit 0
      sleep 0.2
    done
    echo "the cluster did not come up ($(sinfo -h -N -o '%N %t' 2>/dev/null | tr '\n' ' ')); logs in $dir" >&2
    stop
    exit 1
    ;;
  fail)
    node=$3
    export SLURM_CONF="$dir/slurm.conf"
    # A lost machine does not end anything in order.
    if [ -s "$dir/slurmd-$node.pid" ]; then
      kill -9 "$(cat "$dir/slurmd-$node.pid")" 2>/dev/null || true
      rm -f "$dir/slurmd-$node.pid"
    fi
    for pid in $(node_processes "$node"); do kill -9 "$pid" 2>/dev/null || true; done
    scontrol update nodename="$node" state=down reason="lost in a test"
    ;;
  hold)
    node=$3
    export SLURM_CONF="$dir/slurm.conf"
    scontrol update nodename="$node" state=drain reason="held in a test"
    for pid in $(node_processes "$node"); do kill -STOP "$pid" 2>/dev/null || true; done
    ;;
  release)
    node=$3
    export SLURM_CONF="$dir/slurm.conf"
    for pid in $(node_processes "$node"); do kill -CONT "$pid" 2>/dev/null || true; done
    scontrol update nodename="$node" state=resume
    ;;
  stop)
    stop
    ;;
  *)
    echo "usage: $0 start DIR NODES | fail DIR NODE | hold DIR NODE | release DIR NODE | stop DIR" >&2
    exit 2
    ;;
esac
