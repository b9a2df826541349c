#!/usr/bin/env bash
# A private PostgreSQL server for the tests of dovrelin-auth-odbc: data and
# socket directories under DIR, no TCP port (a Unix socket only), trust
# authentication for the role "dovrelin", database "dovrelin".
#   scripts/pg-test-server.sh DIR start    make a new server in DIR and start it
#   scripts/pg-test-server.sh DIR stop     stop it (nothing when none runs)
#   scripts/pg-test-server.sh DIR pause    stop it at once, keeping its data
#   scripts/pg-test-server.sh DIR resume   start the paused server again
# Run as root, the server runs as the unprivileged user "nobody" (PostgreSQL
# refuses to run as root). The socket directory is DIR/socket. The server
# does not sync its writes to disk (fsync=off: a test server's data is
# thrown away); DOVRELIN_PG_FSYNC=on at start makes it sync, as a real one
# does (for benchmarks).
set -euo pipefail

if [[ $# -ne 2 ]]; then
  echo "usage: $0 DIR start|stop|pause|resume" >&2
  exit 2
fi
dir=$(realpath -m "$1")
action=$2
data="$dir/data"
socket="$dir/socket"

bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [[ -z "$bindir" || ! -x "$bindir/pg_ctl" ]]; then
  echo "pg-test-server: PostgreSQL is not installed (Debian: postgresql)" >&2
  exit 1
fi

as_server() {
  if [[ $(id -u) -eq 0 ]]; then
    runuser -u nobody -- "$@"
  else
    "$@"
  fi
}

fsync=${DOVRELIN_PG_FSYNC:-off}
[[ $fsync == on ]] || fsync=off

run_server() {  # starts the server of $data and waits until it takes connections
  as_server "$bindir/pg_ctl" -D "$data" -l "$dir/server.log" -w -t 60 \
    -o "-c listen_addresses='' -k '$socket' -c fsync=$fsync -c full_page_writes=$fsync -c max_connections=100" \
    start >/dev/null
}

stop_server() {  # mode
  if [[ -f "$data/postmaster.pid" ]]; then
    as_server "$bindir/pg_ctl" -D "$data" -m "$1" -w -t 60 stop >/dev/null || true
  fi
}

case "$action" in
  start)
    stop_server immediate
    rm -rf "$dir"
    mkdir -p "$data" "$socket"
    chmod 700 "$data"
    if [[ $(id -u) -eq 0 ]]; then
      chown -R nobody "$dir"
      # The server's user must reach its directories.
      if ! runuser -u nobody -- test -x "$dir"; then
        echo "pg-test-server: user nobody cannot reach $dir" >&2
        exit 1
      fi
    fi
    as_server "$bindir/initdb" -D "$data" -U dovrelin -A trust -E UTF8 \
      --locale=C.UTF-8 --no-sync >"$dir/initdb.log" 2>&1 ||
      { cat "$dir/initdb.log" >&2; exit 1; }
    run_server || { cat "$dir/server.log" >&2; exit 1; }
    as_server "$bindir/createdb" -h "$socket" -U dovrelin dovrelin
    ;;
  stop) stop_server fast ;;
  pause) stop_server immediate ;;
  resume) run_server || { cat "$dir/server.log" >&2; exit 1; } ;;
  *) echo "usage: $0 DIR start|stop|pause|resume" >&2; exit 2 ;;
esac
