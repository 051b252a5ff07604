#!/usr/bin/env bash
# The main job on one machine, in one command:
#   bash scripts/run.sh        installs the dependencies, builds Release (build/rel), starts
#                              corvane-daemon with its control API on 127.0.0.1:7333, builds the
#                              example archives (examples/) and serves them on 127.0.0.1:7380,
#                              applies examples/manifest.json through POST /api/manifest, waits for
#                              both services and prints where to look.
#   bash scripts/run.sh stop   stops the daemon (and with it every service it runs) and the
#                              archive server.
# The daemon keeps its state in the per-user directories ($XDG_DATA_HOME and $XDG_CACHE_HOME, else
# ~/.local/share and ~/.cache, joined with com.corvaneapp.corvane); this run's own files (archives,
# logs, process ids) live in build/run/.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
BUILD="$ROOT/build/rel"
RUN="$ROOT/build/run"
API_PORT=${CORVANE_API_PORT:-7333}
ARCHIVE_PORT=7380  # the port of examples/manifest.json's sources
API="http://127.0.0.1:$API_PORT"

say() { printf 'run: %s\n' "$*"; }

# Ends the process in pid file $1 (SIGTERM, then up to $2 seconds), if it still runs.
end_process() {
  local file=$1 limit=$2 pid
  [ -f "$file" ] || return 0
  pid=$(cat "$file")
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid"
    for _ in $(seq $((limit * 10))); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid"
  fi
  rm -f "$file"
}

stop_all() {
  end_process "$RUN/daemon.pid" 60
  end_process "$RUN/archives.pid" 5
}

if [ "${1:-}" = "stop" ]; then
  stop_all
  say "stopped"
  exit 0
fi
if [ $# -gt 0 ]; then
  echo "usage: bash scripts/run.sh [stop]" >&2
  exit 2
fi

bash scripts/install-deps.sh
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" --target corvane-daemon corvane-log-relay hello-service

stop_all  # a daemon of an earlier run
mkdir -p "$RUN/archives" "$RUN/stage/hello" "$RUN/stage/site"

# The example archives, served from 127.0.0.1 only.
cp "$BUILD/examples/hello-service" "$RUN/stage/hello/hello-service"
tar -czf "$RUN/archives/hello-service.tar.gz" -C "$RUN/stage/hello" hello-service
tar -czf "$RUN/archives/site.tar.gz" -C examples/site .
setsid python3 -m http.server "$ARCHIVE_PORT" --bind 127.0.0.1 --directory "$RUN/archives" \
  >"$RUN/archives.log" 2>&1 </dev/null &
echo $! >"$RUN/archives.pid"

setsid "$BUILD/bin/corvane-daemon" run --api-enabled --api-port "$API_PORT" >"$RUN/daemon.log" 2>&1 </dev/null &
echo $! >"$RUN/daemon.pid"

ready=""
for _ in $(seq 300); do
  if curl -fsS "$API/livez" >/dev/null 2>&1; then ready=yes; break; fi
  kill -0 "$(cat "$RUN/daemon.pid")" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$ready" ]; then
  say "the daemon did not start; its log:" >&2
  tail -n 20 "$RUN/daemon.log" >&2
  stop_all
  exit 1
fi

answer=$(curl -sS -o "$RUN/apply.json" -w '%{http_code}' -X POST -H 'Content-Type: application/json' \
  --data-binary @examples/manifest.json "$API/api/manifest")
case "$answer" in
  2??) ;;
  *)
    say "POST /api/manifest answered $answer: $(cat "$RUN/apply.json")" >&2
    stop_all
    exit 1
    ;;
esac

# Waits until service $1 reports Running.
wait_running() {
  for _ in $(seq 600); do
    curl -fsS "$API/api/services/$1" 2>/dev/null | grep -q '"state":"Running"' && return 0
    sleep 0.1
  done
  say "service $1 is not running after 60 s: $(curl -sS "$API/api/services/$1")" >&2
  return 1
}
wait_running hello && wait_running site || { stop_all; exit 1; }

DATA="${XDG_DATA_HOME:-$HOME/.local/share}/com.corvaneapp.corvane"
cat <<TEXT

Corvane is running.
  Control API      $API/api/services         (every service with its state)
                   $API/api/services/hello   (one service)
  Binary service   http://127.0.0.1:7381/    (hello-service; its output: $DATA/services/hello/stdout.log)
  Static site      http://127.0.0.1:7382/    (and its runtime configuration at /config.json)
  Daemon log       $RUN/daemon.log

Stop a service:    curl -X POST $API/api/services/hello/stop   (start it again with .../start)
Stop everything:   bash scripts/run.sh stop
TEXT
