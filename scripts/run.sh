#!/usr/bin/env bash
# The main job on one machine, in one command:
#   bash scripts/run.sh          installs the dependencies, builds Release (build/rel), starts
#                                corvane-daemon with its control API on 127.0.0.1:7333, builds the
#                                example archives (examples/) and serves them on 127.0.0.1:7380,
#                                applies examples/manifest.json through POST /api/manifest, waits for
#                                both services and prints where to look.
#   bash scripts/run.sh desktop  the same with the desktop application `corvane` in place of the
#                                daemon: its embedded orchestrator's API answers on 127.0.0.1:7340.
#                                With no display (neither DISPLAY nor WAYLAND_DISPLAY) it runs under a
#                                virtual display and a session bus, and the dashboard is saved as a
#                                screenshot in build/run/desktop-dashboard.png.
#   bash scripts/run.sh stop     stops the daemon or the desktop application (and with it every
#                                service it runs), the virtual display and the archive server.
# The orchestrator keeps its state in the per-user directories ($XDG_DATA_HOME and $XDG_CACHE_HOME,
# else ~/.local/share and ~/.cache, joined with com.corvaneapp.corvane), the daemon's and the desktop
# application's alike, so only one of them runs at a time; this run's own files (archives, logs,
# process ids) live in build/run/.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
BUILD="$ROOT/build/rel"
RUN="$ROOT/build/run"
API_PORT=${CORVANE_API_PORT:-7333}
DESKTOP_API_PORT=7340  # the embedded orchestrator's fixed port
ARCHIVE_PORT=7380  # the port of examples/manifest.json's sources
API="http://127.0.0.1:$API_PORT"
SCREENSHOT="$RUN/desktop-dashboard.png"

say() { printf 'run: %s\n' "$*"; }

# Ends the process in pid file $1 (SIGTERM, then up to $2 seconds), if it still runs; with $3 = group,
# its whole process group.
end_process() {
  local file=$1 limit=$2 pid target
  [ -f "$file" ] || return 0
  pid=$(cat "$file")
  target=$pid
  [ "${3:-}" = group ] && target=-$pid
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM -- "$target"
    for _ in $(seq $((limit * 10))); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && kill -KILL -- "$target"
  fi
  rm -f "$file"
}

stop_all() {
  end_process "$RUN/desktop.pid" 60  # its graceful shutdown stops the embedded orchestrator's services
  end_process "$RUN/display.pid" 5 group  # the virtual display and the session bus
  rm -f "$RUN/display.env"
  end_process "$RUN/daemon.pid" 60
  end_process "$RUN/archives.pid" 5
}

# Stops everything after printing $1 and the end of log file $2 (its INFO lines left out: the cause is
# among the others), and exits with status 1.
fail() {
  say "$1" >&2
  grep -v ' INFO ' "$2" | tail -n 20 >&2 || true
  stop_all
  exit 1
}

case "$*" in
  stop)
    stop_all
    say "stopped"
    exit 0
    ;;
  "" | desktop) ;;
  *)
    echo "usage: bash scripts/run.sh [desktop | stop]" >&2
    exit 2
    ;;
esac

# Installs the dependencies and builds Release with the example service and targets $@.
build_release() {
  bash scripts/install-deps.sh
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$BUILD" --target corvane-daemon corvane-log-relay hello-service "$@"
}

# Builds the example archives and serves them from 127.0.0.1 only.
serve_archives() {
  mkdir -p "$RUN/archives" "$RUN/stage/hello" "$RUN/stage/site"
  cp "$BUILD/examples/hello-service" "$RUN/stage/hello/hello-service"
  tar -czf "$RUN/archives/hello-service.tar.gz" -C "$RUN/stage/hello" hello-service
  tar -czf "$RUN/archives/site.tar.gz" -C examples/site .
  # The user's guide's example (examples/guide/manifest.yaml), for the user to apply by hand.
  mkdir -p "$RUN/archives/guide"
  for service in files greeter site; do
    tar -czf "$RUN/archives/guide/$service.tar.gz" -C "examples/guide/$service" .
  done
  setsid python3 -m http.server "$ARCHIVE_PORT" --bind 127.0.0.1 --directory "$RUN/archives" \
    >"$RUN/archives.log" 2>&1 </dev/null &
  echo $! >"$RUN/archives.pid"
}

# Starts the desktop application in the background. Without a display it runs under a virtual display
# and a session bus (the bus inside the display: the other order floods the log). The wrapped shell
# writes the display's DISPLAY and XAUTHORITY for the screenshot, starts the application, writes its
# pid and waits for it, so that the bus and the display end with the application.
start_desktop() {
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    setsid "$BUILD/desktop/corvane" >"$RUN/desktop.log" 2>&1 </dev/null &
    echo $! >"$RUN/desktop.pid"
    return
  fi
  setsid xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- bash -c '
    printf "export DISPLAY=%q XAUTHORITY=%q\n" "$DISPLAY" "$XAUTHORITY" >"$1/display.env"
    "$2" >"$1/desktop.log" 2>&1 </dev/null &
    echo $! >"$1/desktop.pid"
    wait $!' desktop "$RUN" "$BUILD/desktop/corvane" >"$RUN/display.log" 2>&1 </dev/null &
  echo $! >"$RUN/display.pid"
  for _ in $(seq 100); do
    [ -s "$RUN/desktop.pid" ] && return 0
    kill -0 "$(cat "$RUN/display.pid")" 2>/dev/null || break
    sleep 0.1
  done
  fail "the virtual display did not start; its log:" "$RUN/display.log"
}

# Waits until the control API answers while the process in pid file $1 runs; fails with log file $2
# and the process's name $3 when it does not.
wait_api() {
  for _ in $(seq 300); do
    curl -fsS "$API/livez" >/dev/null 2>&1 && return 0
    kill -0 "$(cat "$1")" 2>/dev/null || break
    sleep 0.1
  done
  fail "$3 did not start; its log:" "$2"
}

apply_manifest() {
  local answer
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
}

# Waits until service $1 reports Running.
wait_running() {
  for _ in $(seq 600); do
    curl -fsS "$API/api/services/$1" 2>/dev/null | grep -q '"state":"Running"' && return 0
    sleep 0.1
  done
  say "service $1 is not running after 60 s: $(curl -sS "$API/api/services/$1")" >&2
  return 1
}

# Prints where to look: headline $1, the API and the services, then this road's own lines $2...
report() {
  local headline=$1 data="${XDG_DATA_HOME:-$HOME/.local/share}/com.corvaneapp.corvane"
  shift
  cat <<TEXT

$headline
  Control API      $API/api/services         (every service with its state)
                   $API/api/services/hello   (one service)
  Binary service   http://127.0.0.1:7381/    (hello-service; its output: $data/services/hello/stdout.log)
  Static site      http://127.0.0.1:7382/    (and its runtime configuration at /config.json)
TEXT
  printf '  %s\n' "$@"
  cat <<TEXT

Stop a service:    curl -X POST $API/api/services/hello/stop   (start it again with .../start)
The guide's example (docs/manifest.md), in place of these two:
  curl -X POST $API/api/manifest/file -H 'Content-Type: application/json' \\
       -d '{"path": "$PWD/examples/guide/manifest.yaml"}'
Stop everything:   bash scripts/run.sh stop
TEXT
}

if [ "${1:-}" = desktop ]; then
  API="http://127.0.0.1:$DESKTOP_API_PORT"
  build_release corvane
else
  build_release
fi

stop_all  # a daemon or desktop application of an earlier run
serve_archives

if [ "${1:-}" = desktop ]; then
  rm -f "$SCREENSHOT"
  start_desktop
  wait_api "$RUN/desktop.pid" "$RUN/desktop.log" "the desktop application"
else
  setsid "$BUILD/bin/corvane-daemon" run --api-enabled --api-port "$API_PORT" >"$RUN/daemon.log" 2>&1 </dev/null &
  echo $! >"$RUN/daemon.pid"
  wait_api "$RUN/daemon.pid" "$RUN/daemon.log" "the daemon"
fi
apply_manifest
wait_running hello && wait_running site || { stop_all; exit 1; }

if [ "${1:-}" != desktop ]; then
  report "Corvane is running." "Daemon log       $RUN/daemon.log"
  exit 0
fi
shown=("Application log  $RUN/desktop.log")
if [ -f "$RUN/display.env" ]; then
  sleep 5  # the dashboard's next polls draw both cards
  (. "$RUN/display.env" && import -window root "$SCREENSHOT")
  shown+=("Dashboard        $SCREENSHOT   (the virtual display's screen)")
fi
report "Corvane is running in the desktop application, with its embedded orchestrator." "${shown[@]}"
