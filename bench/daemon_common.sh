# The parts that the daemon benchmarks share; source it after setting DAEMON (the daemon binary) and
# WORK (the run's own directory, removed at the end). It picks API_PORT, serves WORK/archives on
# ARCHIVE_PORT, and gives start_daemon [options...] and stop_daemon; the daemon's output goes to
# WORK/daemon.log.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
API_PORT=$(free_port)
ARCHIVE_PORT=$(free_port)
mkdir -p "$WORK/archives"
python3 -m http.server "$ARCHIVE_PORT" --bind 127.0.0.1 --directory "$WORK/archives" >/dev/null 2>&1 &
ARCHIVES=$!
DAEMON_PID=""
cleanup() {
  [ -n "$DAEMON_PID" ] && kill -TERM "$DAEMON_PID" 2>/dev/null && wait "$DAEMON_PID" 2>/dev/null || true
  kill "$ARCHIVES" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# Starts the daemon with the API on API_PORT and the given further options; waits until it answers.
start_daemon() {
  "$DAEMON" run --api-enabled --api-port "$API_PORT" "$@" >>"$WORK/daemon.log" 2>&1 </dev/null &
  DAEMON_PID=$!
  for _ in $(seq 300); do
    curl -fsS "http://127.0.0.1:$API_PORT/livez" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  echo "the daemon did not start" >&2; tail "$WORK/daemon.log" >&2; exit 1
}
stop_daemon() {
  kill -TERM "$DAEMON_PID"; wait "$DAEMON_PID" || true; DAEMON_PID=""
}
