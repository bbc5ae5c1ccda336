#!/usr/bin/env bash
# The PostgreSQL tests' cleanup fixture: stops every private server that a test process
# registered in the directory $1 and left behind (a process that was killed, or timed
# out), with its pooler and standby, and removes its directory.
set -u
registry=${1:?registry directory}
[ -d "$registry" ] || exit 0
pg_ctl=/usr/lib/postgresql/15/bin/pg_ctl
for record in "$registry"/*; do
  [ -f "$record" ] || continue
  dir=$(head -n 1 "$record")
  # Only the tests' own server directories.
  case "$(basename "$dir")" in kivp-pg-*) ;; *) rm -f "$record"; continue ;; esac
  # The pooler and the standby a test started beside the server go first.
  if [ -f "$dir/pooler/pgbouncer.pid" ]; then
    kill -INT "$(cat "$dir/pooler/pgbouncer.pid")" 2>/dev/null
  fi
  for data in "$dir/standby/data" "$dir/data"; do
    [ -f "$data/postmaster.pid" ] || continue
    if [ "$(id -u)" = 0 ]; then
      env -C / runuser -u postgres -- "$pg_ctl" -D "$data" -m immediate -w -t 60 stop >/dev/null 2>&1
    else
      "$pg_ctl" -D "$data" -m immediate -w -t 60 stop >/dev/null 2>&1
    fi
  done
  rm -rf "$dir"
  rm -f "$record"
done
exit 0
