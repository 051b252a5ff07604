#!/usr/bin/env bash
# The daemon with 50 small binary services (examples/hello-service: each listens on its port and
# waits), at the default intervals, over directories of its own:
#   - start: from the applied manifest (POST /api/manifest answered) to all 50 ports accepting, with
#     the archives already unpacked in the cache (a first run fills it);
#   - memory: the PSS of the daemon plus every log relay (/proc/PID/smaps_rollup);
#   - idle CPU: the run time of the daemon plus every relay over 60 s with everything running, and
#     the daemon's share of it per reconcile pass of that time (with CHECK_INTERVAL=1h: one pass's
#     CPU).
# Usage: bash bench/daemon_50.sh [build dir, default build/rel] [idle seconds, default 60]
# Its directories go below TMPDIR (default /tmp).
# SERVICES in the environment sets the number of services (default 50; bench/scale.sh runs a
# series), SETTLE the seconds between the start and the idle window (default 10), and FIGURES a
# file that receives the figures as one JSON object.
# CHECK_INTERVAL in the environment sets the services' check interval (default: the default 10 s);
# a long one ("1h") leaves the passes alone to measure. RECONCILE_INTERVAL sets the daemon's
# reconcile interval (default: the default 5 s).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/rel}
IDLE=${2:-60}
N=${SERVICES:-50}
SETTLE=${SETTLE:-10}
WAIT_LIMIT=${WAIT_LIMIT:-300}  # 500 services take a while to start on a small machine
source bench/daemon_common.sh
DATA="$XDG_DATA_HOME/com.corvaneapp.corvane"
tar -czf "$WORK/archives/hello-service.tar.gz" -C "$WORK/stage" hello-service

# The manifest: N services on N ports that were free, each with a TCP check at the default interval.
python3 - "$WORK/manifest.json" "$N" "http://127.0.0.1:$ARCHIVE_PORT/hello-service.tar.gz" "${CHECK_INTERVAL:-}" <<'PY'
import json, socket, sys
out, n, source, interval = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
check = {"method": "tcp"}
if interval: check["interval"] = interval
socks = [socket.socket() for _ in range(n)]
for s in socks: s.bind(("127.0.0.1", 0))
services = {}
for i, s in enumerate(socks):
    services[f"svc-{i:0{len(str(n - 1))}d}"] = {"label": "", "source": source, "type": "binary", "port": s.getsockname()[1],
                                "binary": "hello-service", "args": ["--port", "{{ServicePort}}"],
                                "health_check": check, "restart": {"mode": "always"}}
for s in socks: s.close()
json.dump({"version": f"bench-{n}", "services": services}, open(out, "w"))
PY
PORTS=$(python3 -c 'import json,sys; print(" ".join(str(s["port"]) for s in json.load(open(sys.argv[1]))["services"].values()))' "$WORK/manifest.json")


# A first run downloads and unpacks the 50 archives; the timed run starts from that cache with a
# fresh data directory (no history to restore, no markers to adopt).
INTERVAL_OPTIONS=()
[ -n "${RECONCILE_INTERVAL:-}" ] && INTERVAL_OPTIONS=(--reconcile-interval "$RECONCILE_INTERVAL")
start_daemon "${INTERVAL_OPTIONS[@]}"
first=$(apply_and_time "$WORK/manifest.json" $PORTS)
stop_daemon
rm -rf "$DATA"
start_daemon "${INTERVAL_OPTIONS[@]}"
warm=$(apply_and_time "$WORK/manifest.json" $PORTS)
for t in "$first" "$warm"; do
  [ "$t" != -1 ] || { echo "not every port accepted within $WAIT_LIMIT s" >&2; tail -20 "$WORK/daemon.log" >&2; exit 1; }
done
goal() { [ "$N" != 50 ] || echo " (goal: $1)"; }
echo "start, cold cache: ${first} ms to all $N ports accepting (includes $N downloads)"
echo "start, warm cache: ${warm} ms to all $N ports accepting$(goal "one 5 s interval + 200 ms = 5200 ms")"

sleep "$SETTLE"  # let the first checks and passes settle
python3 - "$DAEMON_PID" "$RELAY" "$WORK" "$IDLE" "${RECONCILE_INTERVAL:-5s}" "${FIGURES:-}" "$N" "$first" "$warm" <<'PY'
import json, os, re, sys, time
daemon, relay, work, idle = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
interval, figures, n, first, warm = sys.argv[5], sys.argv[6], int(sys.argv[7]), int(sys.argv[8]), int(sys.argv[9])
goals = n == 50
# The reconcile interval in seconds ("250ms", "5s", "1m").
number, unit = re.fullmatch(r"([0-9.]+)(ms|s|m|h)", interval).groups()
interval_s = float(number) * {"ms": 0.001, "s": 1, "m": 60, "h": 3600}[unit]
def relays():
    found = []
    for d in os.listdir("/proc"):
        if not d.isdigit(): continue
        try:
            if os.readlink(f"/proc/{d}/exe") == relay and work in open(f"/proc/{d}/cmdline").read():
                found.append(int(d))
        except OSError:
            pass
    return found
def pss_kib(pid):
    for line in open(f"/proc/{pid}/smaps_rollup"):
        if line.startswith("Pss:"): return int(line.split()[1])
    return 0
# The run time of every thread of a process in nanoseconds, as the scheduler accounts it
# (utime + stime in clock ticks would round each short burst to a whole tick).
def cpu_ns(pid):
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            total += int(open(f"/proc/{pid}/task/{task}/schedstat").read().split()[0])
        except OSError:
            pass
    return total
group = [daemon] + relays()
daemon_pss = pss_kib(daemon)
relay_pss = sum(pss_kib(p) for p in group[1:])
print(f"memory: daemon {daemon_pss / 1024:.1f} MiB PSS + {len(group) - 1} relays {relay_pss / 1024:.1f} MiB PSS "
      f"= {(daemon_pss + relay_pss) / 1024:.1f} MiB" + (" (goal: 20 MB)" if goals else ""))
before = {p: cpu_ns(p) for p in group}
time.sleep(idle)
used = {p: cpu_ns(p) - before[p] for p in group}
ms = lambda t: t / 1e6
relays_cpu = sum(used.values()) - used[daemon]
print(f"idle CPU over {idle} s: daemon {ms(used[daemon]):.0f} ms + relays {ms(relays_cpu):.0f} ms "
      f"= {ms(sum(used.values())):.0f} ms" + (" (goal: 30 ms over 60 s)" if goals else ""))
# Idle, the daemon runs a pass each interval: its idle CPU over the passes of the window is what one
# pass costs, and a little more (the checks, unless they are hourly, and the timers in between).
passes = idle / interval_s
per_pass = ms(used[daemon]) / passes if passes >= 1 else None
print("daemon CPU per pass: " + (f"{per_pass:.2f} ms ({passes:.1f} passes of {interval} in the idle window, "
      "checks included)" if per_pass is not None else f"none (the idle window is shorter than one {interval} pass)"))
if figures:
    json.dump({"services": n, "cold_ms": first, "warm_ms": warm, "daemon_pss_kib": daemon_pss,
               "relays": len(group) - 1, "relay_pss_kib": relay_pss, "idle_s": idle,
               "daemon_cpu_ms": ms(used[daemon]), "relay_cpu_ms": ms(relays_cpu),
               "pass_cpu_ms": per_pass}, open(figures, "w"))
PY
