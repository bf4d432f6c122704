# A one-node Slurm cluster on this machine for make test-farm, sourced by run.sh: munged with a
# key made for the run, slurmctld and slurmd (one node, two CPUs) on free loopback ports. Every
# file lives under WORK/slurm; the clients find it through SLURM_CONF, which slurm_up exports.
#
#   slurm_up WORK      starts the daemons and waits until the node is idle
#   slurm_wait JOB S   waits up to S seconds until no task of JOB is pending or running
#   slurm_down         cancels what is left and stops the daemons

slurm_dir=""
slurm_pids=()

# A port below the range the kernel hands out to outgoing connections, in no socket's use now.
slurm_free_port() {
  local port low
  low=$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range)
  for _ in $(seq 200); do
    port=$(( 10000 + RANDOM % (low - 10000) ))
    if ! ss -Htan "( sport = :$port or dport = :$port )" | grep -q .; then
      echo "$port"
      return 0
    fi
  done
  echo "no free port for Slurm" >&2
  return 1
}

# Each daemon still running, or what its log says.
slurm_alive() {
  local pid
  for pid in "${slurm_pids[@]}"; do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "a Slurm daemon stopped:" >&2
      tail -n 5 "$slurm_dir"/log/*.log "$slurm_dir"/log/*.out >&2 || true
      return 1
    fi
  done
}

slurm_up() {
  slurm_dir=$1/slurm
  local host ctld_port node_port
  host=$(hostname -s)
  ctld_port=$(slurm_free_port)
  node_port=$(slurm_free_port)
  while [[ $node_port == "$ctld_port" ]]; do node_port=$(slurm_free_port); done
  mkdir -p "$slurm_dir"/{state,spool,log}
  # munged wants its key private and its socket's folder open to everyone.
  mkdir -m 700 "$slurm_dir/key"
  mkdir -m 755 "$slurm_dir/munge"
  mungekey --create --keyfile="$slurm_dir/key/munge.key"
  : >"$slurm_dir/plugstack.conf"
  # Scheduled every second rather than every few: the array's tasks run one after another here.
  cat >"$slurm_dir/slurm.conf" <<EOF
ClusterName=quorlanefarm
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$node_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$slurm_dir/munge/socket
StateSaveLocation=$slurm_dir/state
SlurmdSpoolDir=$slurm_dir/spool
SlurmctldPidFile=$slurm_dir/slurmctld.pid
SlurmdPidFile=$slurm_dir/slurmd.pid
SlurmctldLogFile=$slurm_dir/log/slurmctld.log
SlurmdLogFile=$slurm_dir/log/slurmd.log
PlugStackConfig=$slurm_dir/plugstack.conf
MailProg=/bin/true
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SchedulerType=sched/backfill
SchedulerParameters=sched_interval=1,batch_sched_delay=0
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
KillWait=5
NodeName=farmnode NodeAddr=127.0.0.1 NodeHostname=$host CPUs=2 State=UNKNOWN
PartitionName=farm Nodes=farmnode Default=YES MaxTime=INFINITE State=UP
EOF
  export SLURM_CONF=$slurm_dir/slurm.conf

  # In the foreground (-F, -D), so that each pid is the daemon's own and ours to stop.
  munged -F --socket="$slurm_dir/munge/socket" --key-file="$slurm_dir/key/munge.key" \
    --pid-file="$slurm_dir/munge/pid" --seed-file="$slurm_dir/munge/seed" \
    --log-file="$slurm_dir/log/munged.log" >>"$slurm_dir/log/munged.out" 2>&1 &
  slurm_pids+=("$!")
  disown "$!"
  local deadline=$((SECONDS + 20))
  until [[ -S "$slurm_dir/munge/socket" ]]; do
    if ((SECONDS > deadline)) || ! slurm_alive; then
      echo "munged did not start:" >&2
      cat "$slurm_dir/log/munged.out" >&2
      return 1
    fi
    sleep 0.1
  done
  slurmctld -D -i >>"$slurm_dir/log/slurmctld.out" 2>&1 &
  slurm_pids+=("$!")
  disown "$!"
  slurmd -D -N farmnode >>"$slurm_dir/log/slurmd.out" 2>&1 &
  slurm_pids+=("$!")
  disown "$!"
  deadline=$((SECONDS + 60))
  until [[ "$(timeout 10 sinfo -h -n farmnode -o %T 2>/dev/null)" == idle ]]; do
    slurm_alive || return 1
    if ((SECONDS > deadline)); then
      echo "the Slurm node did not become idle:" >&2
      tail -n 20 "$slurm_dir"/log/*.log "$slurm_dir"/log/*.out >&2 || true
      return 1
    fi
    sleep 0.2
  done
}

slurm_wait() {
  local job=$1 seconds=$2 start=$SECONDS
  local left
  while :; do
    left=$(timeout 10 squeue -h -j "$job" -o %i 2>&1) || left="squeue failed: $left"
    [[ -z "$left" ]] && return 0
    slurm_alive || return 1
    if ((SECONDS - start > seconds)); then
      echo "Slurm job $job still has tasks after $seconds s: $left" >&2
      return 1
    fi
    sleep 0.2
  done
}

slurm_down() {
  [[ -n "$slurm_dir" ]] || return 0
  if [[ -f "$slurm_dir/slurm.conf" ]]; then
    timeout 10 scancel --full --quiet --user=root 2>/dev/null || true
  fi
  local pid tries
  # slurmd first (so no step starts), the controller, munge last.
  for ((pid = ${#slurm_pids[@]} - 1; pid >= 0; pid--)); do
    kill -TERM "${slurm_pids[pid]}" 2>/dev/null || true
    for tries in $(seq 50); do
      kill -0 "${slurm_pids[pid]}" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "${slurm_pids[pid]}" 2>/dev/null || true
  done
  slurm_pids=()
  slurm_dir=""
}
