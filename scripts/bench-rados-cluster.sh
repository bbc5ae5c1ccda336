# Sourced by the benchmark scripts after scripts/bench-postgres-server.sh: starts a private
# Ceph cluster for the kivp-rados rows, the one the RADOS tests use
# (tests/rados/private_cluster.sh: one monitor and one OSD on 127.0.0.1, its pool "kivp"),
# exports KIVP_RADOS naming its pool, and stops it when the script exits, together with the
# PostgreSQL server. When the Ceph daemons are missing, or the cluster does not start, it
# says so and the rows are left out.
rados_record=""
rados_stop() {
  [ -n "$rados_record" ] || return 0
  bash tests/rados/private_cluster.sh stop "$rados_record" || true
  rm -f "$rados_record" "$rados_record.log"
}
trap 'rados_stop; pg_stop 2>/dev/null || true' EXIT
if [ -x /usr/bin/ceph-mon ] && [ -x /usr/bin/ceph-osd ]; then
  rados_record=$(mktemp "${TMPDIR:-/tmp}/kivp-rados-bench-XXXXXX")
  # Room for a few runs of the default shape's groups (the OSD keeps them in memory).
  if KIVP_RADOS_MEMSTORE_BYTES=2147483648 bash tests/rados/private_cluster.sh start \
    "$rados_record" >"$rados_record.log" 2>&1; then
    export KIVP_RADOS="pool=kivp conf=$(head -n 1 "$rados_record")/ceph.conf"
  else
    echo "bench: the private Ceph cluster did not start (see $rados_record.log): no kivp-rados rows" >&2
  fi
else
  echo "bench: Ceph is not installed (scripts/install-rados-deps.sh installs it): no kivp-rados rows" >&2
fi
