#!/usr/bin/env bash
# A private Ceph cluster for the RADOS group manager's tests: one monitor and one OSD on
# the memstore object store (no manager daemon), listening on 127.0.0.1 only, with cephx
# authentication, in a fresh directory under the temporary directory. Its pool "kivp" holds
# one copy of each object. The OSD keeps objects in memory, 512 MiB of them unless
# KIVP_RADOS_MEMSTORE_BYTES says otherwise.
#
#   private_cluster.sh start RECORD   starts a cluster and writes its directory into the file
#                                     RECORD (the directory holds ceph.conf and the admin
#                                     keyring); exits 0 once the pool takes writes
#   private_cluster.sh stop RECORD    stops the cluster RECORD names and removes its directory
#   private_cluster.sh fixture RECORD as start, for the ctest fixture: when the cluster
#                                     cannot start, RECORD says why ("!reason") and the
#                                     tests skip, saying so; only under CI (CI=true) does
#                                     that fail the fixture
#
# The daemons detach, so they are stopped by the pids they record, after checking that each
# pid is still that daemon of this cluster; the directory is removed only once they are
# gone. Every wait is bounded: start gives up after about two minutes.
set -euo pipefail

command=${1:?start or stop}
record=${2:?record file}
bin=/usr/bin

# The pid recorded in $1, when it is still a daemon of the cluster in $2.
daemon_pid() {
  local file=$1 dir=$2 pid
  [ -f "$file" ] || return 1
  pid=$(head -n 1 "$file" 2>/dev/null) || return 1
  [[ $pid =~ ^[0-9]+$ ]] || return 1
  tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q -- "$dir/ceph.conf" || return 1
  echo "$pid"
}

# Whether process $1 has ended: gone, or a zombie waiting to be reaped.
ended() {
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 0
  [ -z "$state" ] || [ "$state" = Z ] || [ "$state" = X ]
}

# Stops every daemon of the cluster in $1 (TERM, then KILL after 1 s: nothing of a test
# cluster is kept), then removes it.
stop_cluster() {
  local dir=$1 pid pids=() i
  [ -n "$dir" ] && [ -d "$dir" ] || return 0
  case "$(basename "$dir")" in kivp-rados-*) ;; *) return 0 ;; esac
  for file in "$dir"/run/*.pid; do
    pid=$(daemon_pid "$file" "$dir") && pids+=("$pid")
  done
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for ((i = 0; i < 10; i++)); do
      ended "$pid" && break
      sleep 0.1
    done
    ended "$pid" || kill -KILL "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    for ((i = 0; i < 50; i++)); do
      ended "$pid" && break
      sleep 0.1
    done
  done
  rm -rf "$dir"
}

if [ "$command" = fixture ]; then
  if [ ! -x "$bin/ceph-mon" ] || [ ! -x "$bin/ceph-osd" ]; then
    echo "!no Ceph daemons installed (scripts/install-rados-deps.sh installs them)" >"$record"
  elif ! bash "$0" start "$record"; then
    echo "!the test run's cluster did not start (see the RadosClusterStarted test's output)" >"$record"
  else
    exit 0
  fi
  cat "$record"
  [ "${CI:-}" != true ]
  exit
fi
if [ "$command" = stop ]; then
  [ -f "$record" ] || exit 0
  dir=$(head -n 1 "$record")
  [ "${dir#!}" = "$dir" ] && stop_cluster "$dir"
  rm -f "$record"
  exit 0
fi
[ "$command" = start ] || { echo "unknown command $command" >&2; exit 2; }
memstore_bytes=${KIVP_RADOS_MEMSTORE_BYTES:-536870912}
[[ $memstore_bytes =~ ^[0-9]+$ ]] || { echo "KIVP_RADOS_MEMSTORE_BYTES is no number" >&2; exit 2; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/kivp-rados-XXXXXX")
started=0
# A start that fails stops what it started; the record names the cluster from the
# beginning, so that the stop command finds it whatever happens.
trap '[ $started = 1 ] || [ -n "${KIVP_RADOS_KEEP:-}" ] || stop_cluster "$dir"' EXIT
mkdir -p "$(dirname "$record")"
echo "$dir" >"$record"
mkdir -p "$dir/run" "$dir/log" "$dir/mon.a" "$dir/osd.0"
conf=$dir/ceph.conf
ceph_cmd() { timeout 30 "$bin/ceph" -c "$conf" --connect-timeout 20 "$@"; }

# A monitor port that nothing listens on.
port=
for ((i = 0; i < 50; i++)); do
  candidate=$((20000 + RANDOM % 30000))
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then
    port=$candidate
    break
  fi
done
[ -n "$port" ] || { echo "no free port for the monitor" >&2; exit 1; }

fsid=$(cat /proc/sys/kernel/random/uuid)
cat >"$conf" <<EOF
[global]
fsid = $fsid
mon host = [v2:127.0.0.1:$port]
mon initial members = a
public addr = 127.0.0.1
ms bind ipv6 = false
ms bind msgr1 = false
auth cluster required = cephx
auth service required = cephx
auth client required = cephx
run dir = $dir/run
admin socket = $dir/run/\$name.asok
pid file = $dir/run/\$name.pid
log file = $dir/log/\$name.log
keyring = $dir/\$name.keyring
mon data = $dir/mon.\$id
osd data = $dir/osd.\$id
osd objectstore = memstore
memstore device bytes = $memstore_bytes
osd pool default size = 1
osd pool default min size = 1
osd pool default pg num = 8
osd pool default pgp num = 8
osd crush chooseleaf type = 0
mon allow pool size one = true
mon warn on pool no redundancy = false
mon data avail warn = 1
mon data avail crit = 0
paxos propose interval = 0.1
osd min pg log entries = 100
osd max pg log entries = 200
osd pg log dups tracked = 3000
osd pg log trim min = 100
osd op num shards = 1
osd op num threads per shard = 2
[client]
# Test processes come and go by the hundred: no admin socket each.
admin socket =
EOF

"$bin/ceph-authtool" --create-keyring "$dir/mon..keyring" --gen-key -n mon. --cap mon 'allow *' >/dev/null
"$bin/ceph-authtool" --create-keyring "$dir/client.admin.keyring" --gen-key -n client.admin \
  --cap mon 'allow *' --cap osd 'allow *' --cap mgr 'allow *' >/dev/null
"$bin/ceph-authtool" "$dir/mon..keyring" --import-keyring "$dir/client.admin.keyring" >/dev/null
cp "$dir/mon..keyring" "$dir/mon.a.keyring"
"$bin/monmaptool" --create --addv a "[v2:127.0.0.1:$port]" --fsid "$fsid" "$dir/monmap" >/dev/null
timeout 30 "$bin/ceph-mon" -c "$conf" --mkfs -i a --monmap "$dir/monmap" \
  --keyring "$dir/mon.a.keyring" >"$dir/log/mkfs.log" 2>&1
timeout 30 "$bin/ceph-mon" -c "$conf" -i a >>"$dir/log/start.log" 2>&1

uuid=$(cat /proc/sys/kernel/random/uuid)
id=$(ceph_cmd osd new "$uuid")
[ "$id" = 0 ] || { echo "the OSD got id $id" >&2; exit 1; }
"$bin/ceph-authtool" --create-keyring "$dir/osd.0/keyring" --gen-key -n osd.0 >/dev/null
ceph_cmd auth add osd.0 osd "allow *" mon "allow profile osd" -i "$dir/osd.0/keyring" >/dev/null 2>&1
timeout 60 "$bin/ceph-osd" -c "$conf" -i 0 --mkfs --no-mon-config --osd-uuid "$uuid" \
  --keyring "$dir/osd.0/keyring" >>"$dir/log/mkfs.log" 2>&1
timeout 30 "$bin/ceph-osd" -c "$conf" -i 0 --keyring "$dir/osd.0/keyring" >>"$dir/log/start.log" 2>&1

ceph_cmd osd pool create kivp 8 8 >/dev/null 2>&1
ceph_cmd osd pool application enable kivp kivp >/dev/null 2>&1
# Up once a write to the pool goes through.
for ((i = 0; i < 60; i++)); do
  if timeout 10 "$bin/rados" -c "$conf" -p kivp --rados-osd-op-timeout 5 put kivp:probe /dev/null \
    >/dev/null 2>&1; then
    timeout 10 "$bin/rados" -c "$conf" -p kivp rm kivp:probe >/dev/null 2>&1 || true
    started=1
    exit 0
  fi
  sleep 1
done
echo "the cluster in $dir did not take writes; see $dir/log" >&2
exit 1
