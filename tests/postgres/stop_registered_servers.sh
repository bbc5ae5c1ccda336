#!/usr/bin/env bash
# The PostgreSQL tests' cleanup fixture: stops every private server that a test process
# registered in the directory $1 and left behind (a process that was killed, or timed
# out), and removes its directory.
set -u
registry=${1:?registry directory}
[ -d "$registry" ] || exit 0
pg_ctl=/usr/lib/postgresql/15/bin/pg_ctl
for record in "$registry"/*; do
  [ -f "$record" ] || continue
  dir=$(head -n 1 "$record")
  # Only the tests' own server directories.
  case "$(basename "$dir")" in kivp-pg-*) ;; *) rm -f "$record"; continue ;; esac
  if [ -f "$dir/data/postmaster.pid" ]; then
    if [ "$(id -u)" = 0 ]; then
      env -C / runuser -u postgres -- "$pg_ctl" -D "$dir/data" -m immediate -w -t 60 stop >/dev/null 2>&1
    else
      "$pg_ctl" -D "$dir/data" -m immediate -w -t 60 stop >/dev/null 2>&1
    fi
  fi
  rm -rf "$dir"
  rm -f "$record"
done
exit 0
