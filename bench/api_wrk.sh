#!/usr/bin/env bash
# Measures the control API with wrk on loopback: GET /livez, and an authenticated GET of a page of
# 50 service records (built for each request, and written once); prints requests/s, p50 and p99.
#
#   bench/api_wrk.sh [build_dir]     (default: build/rel; needs its api_serve_main)
# Environment: CONNECTIONS (default 50), THREADS (wrk threads, default 2), DURATION (seconds,
# default 10), PORT (18090). Needs wrk (scripts/install-deps.sh --bench). Listens on 127.0.0.1 only.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build/rel}"
DRIVER="$BUILD/bench/api_serve_main"
CONNECTIONS="${CONNECTIONS:-50}"
THREADS="${THREADS:-2}"
DURATION="${DURATION:-10}"
PORT="${PORT:-18090}"
KEY="bench-key-0123456789"

command -v wrk >/dev/null || { echo "missing wrk: scripts/install-deps.sh --bench" >&2; exit 1; }
[ -x "$DRIVER" ] || { echo "missing $DRIVER (cmake --build $BUILD --target api_serve_main)" >&2; exit 1; }

WORK="$(mktemp -d)"
mkfifo "$WORK/stdin"
"$DRIVER" "$PORT" "$KEY" < "$WORK/stdin" 2> "$WORK/server.log" &
SERVER_PID=$!
exec 3> "$WORK/stdin"  # the server ends when this closes
cleanup() {
  exec 3>&- || true
  wait "$SERVER_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

for _ in $(seq 100); do
  curl -s -o /dev/null -H "X-API-Key: $KEY" "http://127.0.0.1:$PORT/livez" && break
  sleep 0.1
done

run() {
  local name="$1" path="$2"
  local out
  out="$(wrk -t "$THREADS" -c "$CONNECTIONS" -d "${DURATION}s" --latency -H "X-API-Key: $KEY" \
    "http://127.0.0.1:$PORT$path")"
  local rps p50 p99 non2xx
  rps="$(awk '/Requests\/sec/ {print $2}' <<<"$out")"
  p50="$(awk '$1 == "50%" {print $2}' <<<"$out")"
  p99="$(awk '$1 == "99%" {print $2}' <<<"$out")"
  non2xx="$(awk '/Non-2xx/ {print $NF}' <<<"$out")"
  printf '%-28s %10s req/s   p50 %8s   p99 %8s   non-2xx %s\n' "$name" "$rps" "$p50" "$p99" "${non2xx:-0}"
}

echo "wrk: $THREADS threads, $CONNECTIONS connections, ${DURATION}s each"
run "GET /livez" "/livez"
run "GET 50 services (key)" "/bench/services"
run "GET 50 written (key)" "/bench/services-written"
