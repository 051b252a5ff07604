#!/usr/bin/env bash
# A new user's first apply: five binary services in three levels of dependencies (db and cache;
# api on both, worker on db; web on api), each of which answers its port only 200 ms after it
# starts (a script that sleeps, then runs examples/hello-service), with an HTTP check of /health
# from CHECK_DELAY (default 250ms) after the start, every CHECK_INTERVAL (default 1s). Each run
# starts the daemon at the default reconcile interval over empty directories (so the downloads
# count) and measures from the POST /api/manifest to all five services Running and healthy; then
# the median and the worst of the runs.
# Usage: bash bench/first_apply.sh [build dir, default build/rel] [runs, default 3]
# Its directories go below TMPDIR (default /tmp). RECONCILE_INTERVAL sets the daemon's interval.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/rel}
RUNS=${2:-3}
source bench/daemon_common.sh
printf '#!/bin/sh\nsleep 0.2\nexec "$(dirname "$0")/hello-service" "$@"\n' >"$WORK/stage/slow-start.sh"
chmod 0755 "$WORK/stage/slow-start.sh"
tar -czf "$WORK/archives/slow-start.tar.gz" -C "$WORK/stage" hello-service slow-start.sh

# $1: the run's number; appends its milliseconds to WORK/figures.
first_apply() {
  python3 - "$API_PORT" "http://127.0.0.1:$ARCHIVE_PORT/slow-start.tar.gz" "$1" "$WORK/figures" \
    "${CHECK_DELAY:-250ms}" "${CHECK_INTERVAL:-1s}" <<'PY'
import json, socket, sys, time, urllib.request
api, source, run, figures, delay, interval = sys.argv[1:7]
levels = {"db": [], "cache": [], "api": ["db", "cache"], "worker": ["db"], "web": ["api"]}
socks = {name: socket.socket() for name in levels}
for s in socks.values(): s.bind(("127.0.0.1", 0))
services = {name: {"label": "", "source": source, "type": "binary", "binary": "slow-start.sh",
                   "port": socks[name].getsockname()[1], "args": ["--port", "{{ServicePort}}"],
                   "depends_on": deps, "restart": {"mode": "always"},
                   "health_check": {"method": "http", "endpoint": "/health", "delay": delay, "interval": interval}}
            for name, deps in levels.items()}
for s in socks.values(): s.close()
def call(method, path, body=None):
    req = urllib.request.Request(f"http://127.0.0.1:{api}{path}", data=body, method=method,
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req) as r: return r.read()
manifest = json.dumps({"version": f"first-apply-{run}", "services": services}).encode()
t0 = time.monotonic()
call("POST", "/api/manifest", manifest)
healthy_at = {}
while len(healthy_at) < len(levels) and time.monotonic() - t0 < 120:
    for s in json.loads(call("GET", "/api/services?limit=100"))["data"]:
        status = s["status"]
        if s["name"] not in healthy_at and status["state"] == "Running" and status["health"]["status"] == "healthy":
            healthy_at[s["name"]] = (time.monotonic() - t0) * 1000
    time.sleep(0.005)
if len(healthy_at) < len(levels):
    sys.exit(f"run {run}: not all healthy within 120 s: {sorted(healthy_at)} of {sorted(levels)}")
order = ", ".join(f"{name} {ms:.0f}" for name, ms in sorted(healthy_at.items(), key=lambda kv: kv[1]))
print(f"first apply, run {run}: {max(healthy_at.values()):.0f} ms to all {len(levels)} healthy ({order})")
with open(figures, "a") as f: f.write(f"{max(healthy_at.values())}\n")
PY
}

INTERVAL_OPTIONS=()
[ -n "${RECONCILE_INTERVAL:-}" ] && INTERVAL_OPTIONS=(--reconcile-interval "$RECONCILE_INTERVAL")
for run in $(seq "$RUNS"); do
  start_daemon "${INTERVAL_OPTIONS[@]}"
  first_apply "$run"
  stop_daemon
  rm -rf "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
done
python3 - "$WORK/figures" "${RECONCILE_INTERVAL:-5s (default)}" <<'PY'
import statistics, sys
runs = [float(line) for line in open(sys.argv[1])]
print(f"first apply, 3 dependency levels, reconcile interval {sys.argv[2]}: median {statistics.median(runs):.0f} ms, "
      f"worst {max(runs):.0f} ms over {len(runs)} runs")
PY
