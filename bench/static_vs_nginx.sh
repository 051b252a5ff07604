#!/usr/bin/env bash
# Compares the static server with nginx on the same files: wrk against each, small (1 KiB) and
# large (1 MiB) files, side by side; prints requests/s and MB/s as ratios to nginx, each run in
# turn (ours, then nginx), and with several runs the least, median and greatest MB/s ratio per file.
#
#   bench/static_vs_nginx.sh [build_dir]     (default: build/rel; needs its static_serve_main)
# Environment: THREADS (server threads and nginx workers, default 2), CONNECTIONS (default 64),
# DURATION (wrk seconds, default 10), RUNS (default 1), OURS_PORT (18080), NGINX_PORT (18081),
# SERVER_CPUS and WRK_CPUS (taskset core lists; both servers share SERVER_CPUS, wrk runs on
# WRK_CPUS; defaults 0,1 and 2,3 on a machine of 4 cores or more, else no pinning; "" pins nothing).
# Needs wrk and nginx (scripts/install-deps.sh --bench). Everything listens on 127.0.0.1 only.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build/rel}"
DRIVER="$BUILD/bench/static_serve_main"
THREADS="${THREADS:-2}"
CONNECTIONS="${CONNECTIONS:-64}"
DURATION="${DURATION:-10}"
OURS_PORT="${OURS_PORT:-18080}"
NGINX_PORT="${NGINX_PORT:-18081}"
RUNS="${RUNS:-1}"
if [ "$(nproc)" -ge 4 ]; then
  SERVER_CPUS="${SERVER_CPUS-0,1}"
  WRK_CPUS="${WRK_CPUS-2,3}"
else
  SERVER_CPUS="${SERVER_CPUS-}"
  WRK_CPUS="${WRK_CPUS-}"
fi
# Command prefixes that pin to those cores (taskset execs the command: $! is the server's pid).
ON_SERVER_CPUS=()
ON_WRK_CPUS=()
[ -n "$SERVER_CPUS" ] && ON_SERVER_CPUS=(taskset -c "$SERVER_CPUS")
[ -n "$WRK_CPUS" ] && ON_WRK_CPUS=(taskset -c "$WRK_CPUS")

for tool in wrk nginx; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || { echo "missing $tool: scripts/install-deps.sh --bench" >&2; exit 1; }
done
NGINX="$(command -v nginx || echo /usr/sbin/nginx)"
[ -x "$DRIVER" ] || { echo "missing $DRIVER (cmake --build $BUILD --target static_serve_main)" >&2; exit 1; }

WORK="$(mktemp -d)"
OURS_PID=""
cleanup() {
  [ -n "$OURS_PID" ] && kill "$OURS_PID" 2>/dev/null && wait "$OURS_PID" 2>/dev/null || true
  [ -f "$WORK/nginx.pid" ] && kill "$(cat "$WORK/nginx.pid")" 2>/dev/null || true
  sleep 0.2
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/site" "$WORK/nginx"
chmod 755 "$WORK" "$WORK/site"  # nginx workers run as an unprivileged user
head -c 1024 /dev/urandom | base64 -w 0 | head -c 1024 > "$WORK/site/small.txt"
head -c 1048576 /dev/urandom > "$WORK/site/large.bin"
echo "<h1>bench</h1>" > "$WORK/site/index.html"
chmod 644 "$WORK/site/"*

cat > "$WORK/nginx/nginx.conf" <<CONF
worker_processes $THREADS;
pid $WORK/nginx.pid;
error_log $WORK/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  client_body_temp_path $WORK/nginx/body;
  proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi;
  uwsgi_temp_path $WORK/nginx/uwsgi;
  scgi_temp_path $WORK/nginx/scgi;
  types { text/plain txt; application/octet-stream bin; text/html html; }
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $WORK/site;
    add_header Cache-Control "public, max-age=31536000, immutable";
  }
}
CONF
"${ON_SERVER_CPUS[@]}" "$NGINX" -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" -e "$WORK/nginx/error.log"
"${ON_SERVER_CPUS[@]}" "$DRIVER" "$WORK/site" "$OURS_PORT" "$THREADS" 2>"$WORK/ours.log" &
OURS_PID=$!

for port in "$OURS_PORT" "$NGINX_PORT"; do
  for _ in $(seq 50); do curl -sf -o /dev/null "http://127.0.0.1:$port/small.txt" && break; sleep 0.1; done
  for file in small.txt large.bin; do  # both must answer 200 with the whole file
    size="$(curl -sf -o /dev/null -w '%{size_download}' "http://127.0.0.1:$port/$file")" ||
      { echo "port $port does not serve $file" >&2; exit 1; }
    [ "$size" = "$(stat -c %s "$WORK/site/$file")" ] || { echo "port $port: short $file" >&2; exit 1; }
  done
done

# Runs wrk and prints "requests_per_second megabytes_per_second".
measure() {
  local out rps tr
  out="$("${ON_WRK_CPUS[@]}" wrk -t "$THREADS" -c "$CONNECTIONS" -d "${DURATION}s" "$1")"
  rps="$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")"
  tr="$(awk '/^Transfer\/sec:/ {print $2}' <<<"$out")"
  # Transfer/sec is printed with a unit (KB, MB, GB).
  awk -v rps="$rps" -v tr="$tr" 'BEGIN {
    v = tr + 0; u = tr; sub(/^[0-9.]+/, "", u);
    if (u == "KB") v /= 1024; else if (u == "GB") v *= 1024; else if (u == "B") v /= 1048576;
    printf "%s %.2f\n", rps, v }'
}

echo "load: $(cut -d' ' -f1-3 /proc/loadavg); server cores: ${SERVER_CPUS:-any}, wrk cores: ${WRK_CPUS:-any}"
printf "%-8s %14s %14s %12s %12s %10s %10s\n" file ours_req/s nginx_req/s ours_MB/s nginx_MB/s req_ratio MB_ratio
declare -A ratios
for _ in $(seq "$RUNS"); do
  for file in small.txt large.bin; do
    read -r ours_rps ours_mb < <(measure "http://127.0.0.1:$OURS_PORT/$file")
    read -r ng_rps ng_mb < <(measure "http://127.0.0.1:$NGINX_PORT/$file")
    line="$(awk -v f="$file" -v a="$ours_rps" -v b="$ng_rps" -v c="$ours_mb" -v d="$ng_mb" \
      'BEGIN { printf "%-8s %14.0f %14.0f %12.2f %12.2f %10.2f %10.2f", f, a, b, c, d, a / b, c / d }')"
    echo "$line"
    ratios[$file]+="${line##* } "
  done
done
if [ "$RUNS" -gt 1 ]; then
  for file in small.txt large.bin; do
    # shellcheck disable=SC2086
    printf "%s\n" ${ratios[$file]} | sort -g |
      awk -v f="$file" '{ v[NR] = $1 } END {
        m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "%-8s MB_ratio over %d runs: min %.2f median %.2f max %.2f\n", f, NR, v[1], m, v[NR] }'
  done
fi
