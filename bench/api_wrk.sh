#!/usr/bin/env bash
# Measures the control API with wrk on loopback over a real orchestrator whose reconciliation loop
# runs 50 binary services (bench/api_serve_main.cc): GET /livez, the authenticated GET /api/services,
# and the same answer written once (the server and its layers alone); prints requests/s, p50 and p99.
#
#   bench/api_wrk.sh [build_dir]     (default: build/rel; needs its api_serve_main)
# Environment: CONNECTIONS (wrk connections, one run for each; default "10 50"), THREADS (wrk threads, default 2), DURATION (seconds,
# default 10), PORT (18090), SERVICES (50), RECONCILE_INTERVAL ("1s"). Needs wrk (scripts/install-deps.sh --bench). Listens on 127.0.0.1 only.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build/rel}"
DRIVER="$BUILD/bench/api_serve_main"
CONNECTIONS="${CONNECTIONS:-10 50}"
THREADS="${THREADS:-2}"
DURATION="${DURATION:-10}"
PORT="${PORT:-18090}"
KEY="bench-key-0123456789"

command -v wrk >/dev/null || { echo "missing wrk: scripts/install-deps.sh --bench" >&2; exit 1; }
[ -x "$DRIVER" ] || { echo "missing $DRIVER (cmake --build $BUILD --target api_serve_main hello-service)" >&2; exit 1; }

WORK="$(mktemp -d)"
mkfifo "$WORK/stdin"
"$DRIVER" "$PORT" "$KEY" < "$WORK/stdin" > "$WORK/server.out" 2> "$WORK/server.log" &
SERVER_PID=$!
exec 3> "$WORK/stdin"  # the server ends when this closes
cleanup() {
  exec 3>&- || true
  wait "$SERVER_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# The driver prints "ready" once every service runs and the API listens.
for _ in $(seq 1500); do
  grep -q ready "$WORK/server.out" 2>/dev/null && break
  kill -0 "$SERVER_PID" 2>/dev/null || { cat "$WORK/server.log" >&2; exit 1; }
  sleep 0.1
done
grep -q ready "$WORK/server.out" || { echo "the driver did not get ready" >&2; exit 1; }
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$PORT/livez" && break
  sleep 0.1
done

run() {
  local name="$1" path="$2" connections="$3"
  local out
  out="$(wrk -t "$THREADS" -c "$connections" -d "${DURATION}s" --latency -H "X-API-Key: $KEY" \
    "http://127.0.0.1:$PORT$path")"
  local rps p50 p99 non2xx
  rps="$(awk '/Requests\/sec/ {print $2}' <<<"$out")"
  p50="$(awk '$1 == "50%" {print $2}' <<<"$out")"
  p99="$(awk '$1 == "99%" {print $2}' <<<"$out")"
  non2xx="$(awk '/Non-2xx/ {print $NF}' <<<"$out")"
  printf '%-28s c=%-4s %10s req/s   p50 %8s   p99 %8s   non-2xx %s\n' "$name" "$connections" "$rps" "$p50" "$p99" \
    "${non2xx:-0}"
}

running="$(curl -s -H "X-API-Key: $KEY" "http://127.0.0.1:$PORT/api/services" | grep -o '"state":"Running"' | wc -l)"
echo "services running: $running; answer of GET /api/services: $(curl -s -H "X-API-Key: $KEY" "http://127.0.0.1:$PORT/api/services" | wc -c) bytes"
echo "wrk: $THREADS threads, ${DURATION}s each; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for connections in $CONNECTIONS; do
  run "GET /livez" "/livez" "$connections"
  run "GET /api/services (key)" "/api/services" "$connections"
  run "GET written once (key)" "/bench/services-written" "$connections"
done
