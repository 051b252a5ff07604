#!/usr/bin/env bash
# The daemon at growing numbers of services: bench/daemon_50.sh RUNS times (default 3) for each
# count, then one table of the median and, in brackets, the worst run of each figure: the warm start of all (from the applied manifest to every port accepting, the
# archives already in the cache), the daemon's own PSS and that of all log relays, the idle CPU of
# the daemon and of the relays as a rate per minute, and the daemon's CPU per reconcile pass.
# Usage: bash bench/scale.sh [build dir, default build/rel] [idle seconds, default 60]
#        [counts, default "10 50 200 500"]
# CHECK_INTERVAL defaults to 1h here, so that the idle CPU and the figure per pass are the passes'
# own; CHECK_INTERVAL=10s measures with the services' default checks. RECONCILE_INTERVAL and
# SETTLE pass on to daemon_50.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/rel}
IDLE=${2:-60}
COUNTS=${3:-10 50 200 500}
RUNS=${RUNS:-3}
export CHECK_INTERVAL=${CHECK_INTERVAL-1h}
FIGURES_DIR="$(mktemp -d "${TMPDIR:-/tmp}/corvane-scale-XXXXXX")"
trap 'rm -rf "$FIGURES_DIR"' EXIT

for n in $COUNTS; do
  for run in $(seq "$RUNS"); do
    echo "== $n services, run $run"
    SERVICES=$n FIGURES="$FIGURES_DIR/$n-$run.json" bash bench/daemon_50.sh "$BUILD" "$IDLE"
  done
done

python3 - "$FIGURES_DIR" "$IDLE" "$RUNS" "${CHECK_INTERVAL:-10s (default)}" "${RECONCILE_INTERVAL:-5s}" $COUNTS <<'PY'
import json, statistics, sys
folder, idle, runs, checks, interval, counts = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5], sys.argv[6:]
per_minute = 60 / idle
# Each column: its heading and the figure of one run (every figure is a cost: the worst run is the highest).
columns = (
    ("warm start ms", lambda r: r["warm_ms"], "{:.0f}"),
    ("daemon PSS MiB", lambda r: r["daemon_pss_kib"] / 1024, "{:.1f}"),
    ("relays PSS MiB", lambda r: r["relay_pss_kib"] / 1024, "{:.1f}"),
    ("per relay KiB", lambda r: r["relay_pss_kib"] / max(r["relays"], 1), "{:.0f}"),
    ("daemon idle CPU", lambda r: r["daemon_cpu_ms"] * per_minute, "{:.0f}"),
    ("relays idle CPU", lambda r: r["relay_cpu_ms"] * per_minute, "{:.0f}"),
    ("CPU per pass ms", lambda r: r["pass_cpu_ms"], "{:.2f}"),
)
def cell(form, values):
    if None in values: return "-"  # an idle window shorter than one pass
    return f"{form.format(statistics.median(values))} ({form.format(max(values))})"
print(f"\nscale: checks every {checks}, reconcile interval {interval}, idle window {idle} s, CPU in ms a minute;"
      f" median (worst) of {runs} runs")
print(" | ".join(["services"] + [c[0] for c in columns]))
for n in counts:
    rows = [json.load(open(f"{folder}/{n}-{run}.json")) for run in range(1, runs + 1)]
    cells = [n.rjust(len("services"))]
    for head, figure, form in columns:
        cells.append(cell(form, [figure(r) for r in rows]).rjust(len(head)))
    print(" | ".join(cells))
PY
