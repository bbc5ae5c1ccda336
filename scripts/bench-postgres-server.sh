# Sourced by the benchmark scripts: starts a private PostgreSQL server for the
# kivp-postgres rows (a cluster in a fresh temporary directory, run by the user postgres
# when this runs as root, listening on a Unix socket in that directory only), exports
# KIVP_PG naming it, and stops it and removes the directory when the script exits. Does
# nothing when the server binaries are missing; the rows are then left out.
pg_bin=/usr/lib/postgresql/15/bin
if [ -x "$pg_bin/initdb" ]; then
  pg_dir=$(mktemp -d "${TMPDIR:-/tmp}/kivp-pg-bench-XXXXXX")
  pg_run=()
  if [ "$(id -u)" = 0 ]; then
    chown postgres: "$pg_dir"
    pg_run=(env -C / runuser -u postgres --)  # from /: postgres may not enter the cwd
  fi
  pg_stop() {
    "${pg_run[@]}" "$pg_bin/pg_ctl" -D "$pg_dir/data" -m fast -w stop >/dev/null 2>&1 || true
    rm -rf "$pg_dir"
  }
  trap 'pg_stop' EXIT
  "${pg_run[@]}" "$pg_bin/initdb" -D "$pg_dir/data" -U kivp --auth=trust -E UTF8 --no-sync \
    >"$pg_dir/initdb.log" 2>&1
  "${pg_run[@]}" "$pg_bin/pg_ctl" -D "$pg_dir/data" -l "$pg_dir/server.log" -w \
    -o "-c listen_addresses='' -k $pg_dir" start >/dev/null
  export KIVP_PG="host=$pg_dir dbname=postgres user=kivp"
fi
