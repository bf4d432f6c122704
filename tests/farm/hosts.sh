# Test hosts on this machine for make test-farm, sourced by run.sh. Each host is a network
# namespace with one veth link to this machine, its own address on a private /30 and its own
# sshd (a key made for the run); it shares the machine's file system, so inputs and outputs are
# at the same paths everywhere. Everything made here is named after the run and removed by
# hosts_down, whatever state the run stopped in.
#
#   hosts_up WORK COUNT BIN_DIR    hosts render1..renderCOUNT; ssh -F WORK/ssh/config reaches them
#   host_converters N              the quorlane-cli processes on host N
#   host_lose N FILE               host N is gone: its link down, every process in it killed
#   hosts_down                     stops what hosts_up started and removes it

hosts_tag="qf$$"          # names of this run's namespaces and links (interface names: 15 bytes)
hosts_work=""
hosts_count=0
hosts_net=""
hosts_sshd_pids=()
hosts_made_run_sshd=0
hosts_guard=0

# The last word of a process's command line (empty when it is gone).
last_arg() { { tr '\0' '\n' <"/proc/$1/cmdline" | tail -n 1; } 2>/dev/null || true; }

host_ns() { echo "$hosts_tag-h$1"; }
host_link() { echo "${hosts_tag}h$1"; }

# A /30 per host in a 10.213.x.0/24 that no route of this machine covers yet.
hosts_pick_net() {
  local third
  for third in $(seq $(( $$ % 200 + 20 )) 254) $(seq 20 $(( $$ % 200 + 19 ))); do
    if ! ip -4 route show | grep -q "^10\.213\.$third\."; then
      echo "10.213.$third"
      return 0
    fi
  done
  echo "no free 10.213.x.0/24 for the test hosts" >&2
  return 1
}

host_addr() { echo "$hosts_net.$(( $1 * 4 + 2 ))"; }   # the host's side
host_peer() { echo "$hosts_net.$(( $1 * 4 + 1 ))"; }   # this machine's side

hosts_up() {
  hosts_work=$1
  hosts_count=$2
  local bin=$3 i ns link
  hosts_net=$(hosts_pick_net)
  # Whatever happens to a host's link, its address must never be sent out through this
  # machine's default route: the /30 of a host that is up is more specific than this.
  ip route add unreachable "$hosts_net.0/24"
  hosts_guard=1
  # The hosts' own home: the machine's root may run slow shell start-up files (each remote
  # command starts a shell), which a render host would not.
  mkdir -p "$hosts_work/ssh" "$hosts_work/home"
  ssh-keygen -q -t ed25519 -N '' -C quorlane-farm -f "$hosts_work/ssh/id"
  cp "$hosts_work/ssh/id.pub" "$hosts_work/ssh/authorized_keys"
  : >"$hosts_work/ssh/known_hosts"
  # sshd needs its privilege separation folder; the package makes it only when its service starts.
  if [[ ! -d /run/sshd ]]; then
    mkdir -m 755 /run/sshd
    hosts_made_run_sshd=1
  fi
  {
    echo "# made by make test-farm"
    for ((i = 1; i <= hosts_count; i++)); do
      printf 'Host render%d\n  HostName %s\n' "$i" "$(host_addr "$i")"
    done
    cat <<EOF
Host *
  User root
  IdentityFile $hosts_work/ssh/id
  IdentitiesOnly yes
  UserKnownHostsFile $hosts_work/ssh/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  BatchMode yes
  LogLevel ERROR
EOF
  } >"$hosts_work/ssh/config"

  for ((i = 1; i <= hosts_count; i++)); do
    ns=$(host_ns "$i")
    link=$(host_link "$i")
    ip netns add "$ns"
    ip link add "$link" type veth peer name "${link}p"
    ip link set "${link}p" netns "$ns"
    ip addr add "$(host_peer "$i")/30" dev "$link"
    ip link set "$link" up
    ip -n "$ns" link set lo up
    ip -n "$ns" link set "${link}p" name eth0
    ip -n "$ns" addr add "$(host_addr "$i")/30" dev eth0
    ip -n "$ns" link set eth0 up

    mkdir -p "$hosts_work/host$i"
    ssh-keygen -q -t ed25519 -N '' -C "render$i" -f "$hosts_work/host$i/key"
    echo "$(host_addr "$i") $(cut -d' ' -f1,2 "$hosts_work/host$i/key.pub")" >>"$hosts_work/ssh/known_hosts"
    cat >"$hosts_work/host$i/sshd_config" <<EOF
ListenAddress $(host_addr "$i")
HostKey $hosts_work/host$i/key
PidFile none
AuthorizedKeysFile $hosts_work/ssh/authorized_keys
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PrintMotd no
X11Forwarding no
AllowTcpForwarding no
AllowAgentForwarding no
PermitTunnel no
MaxStartups 64:30:128
SetEnv PATH=$bin:/usr/local/bin:/usr/bin:/bin LC_ALL=C.UTF-8 HOME=$hosts_work/home
EOF
    # -D: sshd stays in the foreground, so its pid is ours to stop.
    ip netns exec "$ns" /usr/sbin/sshd -D -e -f "$hosts_work/host$i/sshd_config" \
      2>>"$hosts_work/host$i/sshd.log" &
    hosts_sshd_pids[i]=$!
    disown "$!"   # killed on purpose later; no job notice for it
  done

  for ((i = 1; i <= hosts_count; i++)); do
    local tries=0
    until ssh -F "$hosts_work/ssh/config" -o ConnectTimeout=5 "render$i" true 2>/dev/null; do
      if ((++tries > 50)) || ! kill -0 "${hosts_sshd_pids[i]}" 2>/dev/null; then
        echo "render$i does not answer over ssh:" >&2
        cat "$hosts_work/host$i/sshd.log" >&2
        return 1
      fi
      sleep 0.2
    done
  done
}

# The quorlane-cli processes running on host N.
host_converters() {
  pgrep -x --ns "${hosts_sshd_pids[$1]}" --nslist net quorlane-cli || true
}

# What a host that loses power or its cable looks like from here: its end of the link goes
# down, so what is sent to it is lost without an answer, and none of its processes goes on
# writing into the shared folders. The inputs of the
# conversions it killed are appended to FILE, one a line.
host_lose() {
  local ns
  ns=$(host_ns "$1")
  ip -n "$ns" link set eth0 down
  hosts_kill_ns "$ns" "$2"
}

# Kills every process of the namespace (only this run's sshd and what it started); with FILE,
# notes the last argument of each quorlane-cli among them there first (and every command line
# in FILE.all).
hosts_kill_ns() {
  local ns=$1 noted=${2:-} tries pids pid
  for tries in $(seq 50); do
    pids=$(ip netns pids "$ns" 2>/dev/null || true)
    [[ -z "$pids" ]] && return 0
    # Stopped first, so that none of them becomes a conversion between the look and the kill.
    kill -STOP $pids 2>/dev/null || true
    if [[ -n "$noted" ]]; then
      for pid in $pids; do
        echo "$pid $(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline")" >>"$noted.all" || true
        if [[ "$(cat "/proc/$pid/comm" 2>/dev/null)" == quorlane-cli ]]; then
          last_arg "$pid" >>"$noted"
        fi
      done
    fi
    kill -KILL $pids 2>/dev/null || true
    sleep 0.1
  done
  echo "processes left in $ns: $(ip netns pids "$ns" 2>/dev/null | tr '\n' ' ')" >&2
  return 1
}

hosts_down() {
  local i ns
  for ((i = 1; i <= hosts_count; i++)); do
    ns=$(host_ns "$i")
    if [[ -n "${hosts_sshd_pids[i]:-}" ]]; then
      kill -TERM "${hosts_sshd_pids[i]}" 2>/dev/null || true
    fi
    if ip netns list | grep -q "^$ns\b"; then
      hosts_kill_ns "$ns" || true
    fi
    ip link del "$(host_link "$i")" 2>/dev/null || true
    ip netns del "$ns" 2>/dev/null || true
  done
  hosts_sshd_pids=()
  if [[ $hosts_guard -eq 1 ]]; then
    ip route del unreachable "$hosts_net.0/24" 2>/dev/null || true
    hosts_guard=0
  fi
  # Another run's hosts may still need the folder.
  if [[ $hosts_made_run_sshd -eq 1 ]] && ! ip netns list | grep -q '^qf[0-9]*-h'; then
    rmdir /run/sshd 2>/dev/null || true
  fi
  hosts_count=0
}
