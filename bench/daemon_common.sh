# The parts that the daemon benchmarks share; source it after setting BUILD (the build tree). It
# checks that the daemon, the log relay and examples/hello-service are built there and sets DAEMON
# and RELAY to them; makes WORK, the run's own directory below TMPDIR (default /tmp, removed at the
# end), with the daemon's XDG_DATA_HOME and XDG_CACHE_HOME inside and WORK/stage holding
# hello-service for the script's archives, which go to WORK/archives. It picks API_PORT, serves
# WORK/archives on ARCHIVE_PORT, and gives start_daemon [options...] and stop_daemon; the daemon's
# output goes to WORK/daemon.log; apply_and_time applies a manifest and times its services' start.
for f in "$BUILD/bin/corvane-daemon" "$BUILD/bin/corvane-log-relay" "$BUILD/examples/hello-service"; do
  [ -x "$f" ] || { echo "missing $f: cmake --build $BUILD --target corvane-daemon corvane-log-relay hello-service" >&2; exit 1; }
done
DAEMON="$(realpath "$BUILD/bin/corvane-daemon")"
RELAY="$(realpath "$BUILD/bin/corvane-log-relay")"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/corvane-bench-XXXXXX")"
export XDG_DATA_HOME="$WORK/data" XDG_CACHE_HOME="$WORK/cache"
mkdir -p "$WORK/archives" "$WORK/stage"
cp "$BUILD/examples/hello-service" "$WORK/stage/"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
API_PORT=$(free_port)
ARCHIVE_PORT=$(free_port)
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

# apply_and_time MANIFEST PORT...: applies the manifest file and gives the milliseconds from its
# answer until every port accepts, or -1 when one still does not after WAIT_LIMIT seconds (default
# 120).
apply_and_time() {
  local manifest=$1
  shift
  python3 - "$API_PORT" "$manifest" "${WAIT_LIMIT:-120}" "$@" <<'PY'
import socket, sys, time, urllib.request
api, manifest, limit = sys.argv[1], open(sys.argv[2], "rb").read(), float(sys.argv[3])
ports = [int(p) for p in sys.argv[4:]]
req = urllib.request.Request(f"http://127.0.0.1:{api}/api/manifest", data=manifest,
                             headers={"Content-Type": "application/json"}, method="POST")
urllib.request.urlopen(req).read()
t0 = time.monotonic()
waiting = set(ports)
while waiting and time.monotonic() - t0 < limit:
    for p in list(waiting):
        s = socket.socket(); s.settimeout(0.2)
        try:
            s.connect(("127.0.0.1", p)); waiting.discard(p)
        except OSError:
            pass
        finally:
            s.close()
    time.sleep(0.002)
print(-1 if waiting else round((time.monotonic() - t0) * 1000))
PY
}
