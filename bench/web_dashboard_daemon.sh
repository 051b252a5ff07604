#!/usr/bin/env bash
# The dashboard against a real daemon with 200 services (3 of 4 the example binary service, each
# listening on its port and waiting, 1 of 4 a static site), every one with a TCP health check at
# the default interval, over directories of its own; the built front end is served on 127.0.0.1
# and reads the daemon through ?api=. web_dashboard_daemon.cjs measures the fresh loads and the
# polls that follow (see there).
# Usage: bash bench/web_dashboard_daemon.sh [build dir, default build/rel] [seconds of polls, default 40]
# NODE_PATH must name a directory holding playwright-core (default: desktop/web/node_modules);
# CORVANE_CHROMIUM names the browser (default /usr/bin/chromium); LOADS the number of fresh loads
# (default 5); WEB the front end's directory, with its node_modules (default desktop/web). Its
# directories go below TMPDIR (default /tmp), the screenshot to OUT (default: a new directory there).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/rel}
POLL_SECONDS=${2:-40}
N=200
source bench/daemon_common.sh
WEB=$(realpath "${WEB:-desktop/web}")
[ -d "$WEB/node_modules" ] || { echo "missing $WEB/node_modules: npm ci in $WEB" >&2; exit 1; }
export NODE_PATH=${NODE_PATH:-$PWD/desktop/web/node_modules}
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config"
mkdir -p "$HOME"
tar -czf "$WORK/archives/hello-service.tar.gz" -C "$WORK/stage" hello-service
tar -czf "$WORK/archives/site.tar.gz" -C examples/site .

OUT=${OUT:-$(mktemp -d "${TMPDIR:-/tmp}/corvane-web-bench-screens-XXXXXX")}
SITE_PORT=$(free_port)

# The manifest: 200 services on ports that were free, none of them a port this script took before
# (a port given back can be handed out again).
python3 - "$WORK/manifest.json" "$N" "http://127.0.0.1:$ARCHIVE_PORT" "$SITE_PORT" "$API_PORT" "$ARCHIVE_PORT" <<'PY'
import json, socket, sys
out, n, archives = sys.argv[1], int(sys.argv[2]), sys.argv[3]
taken = {int(p) for p in sys.argv[4:]}
socks = []
while len(socks) < n:
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    if s.getsockname()[1] in taken:
        s.close()
        continue
    socks.append(s)
services = {}
for i, s in enumerate(socks):
    port = s.getsockname()[1]
    common = {"label": f"Service {i}", "description": f"The service number {i}", "port": port,
              "health_check": {"method": "tcp"}, "restart": {"mode": "always"}}
    if i % 4 == 0:
        services[f"site-{i:03d}"] = {**common, "type": "static", "source": f"{archives}/site.tar.gz"}
    else:
        services[f"svc-{i:03d}"] = {**common, "type": "binary", "source": f"{archives}/hello-service.tar.gz",
                                    "binary": "hello-service", "args": ["--port", "{{ServicePort}}"]}
for s in socks: s.close()
json.dump({"version": "bench-web-200", "services": services}, open(out, "w"))
PY
PORTS=$(python3 -c 'import json,sys; print(" ".join(str(s["port"]) for s in json.load(open(sys.argv[1]))["services"].values()))' "$WORK/manifest.json")

start_daemon --allowed-origins "http://127.0.0.1:$SITE_PORT"
took=$(WAIT_LIMIT=240 apply_and_time "$WORK/manifest.json" $PORTS)
[ "$took" != -1 ] || { echo "not every port accepted within 240 s" >&2; tail -20 "$WORK/daemon.log" >&2; exit 1; }
echo "all $N services accepting ${took} ms after the manifest was applied"
node bench/web_dashboard_daemon.cjs "$WEB" "$SITE_PORT" "http://127.0.0.1:$API_PORT" "$N" "$POLL_SECONDS" "$OUT" ||
  { tail -20 "$WORK/daemon.log" >&2; exit 1; }
