#!/usr/bin/env bash
# Compares extract_archive with `tar -xzf` on the same ~200 MB .tar.gz, and measures the peak RSS of
# a 200 MB streamed download from a local server (python3 -m http.server on 127.0.0.1).
# Usage: bench/unpack.sh [release build dir]   (default: build/rel; needs its unpack_main)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build/rel}"
DRIVER="${UNPACK_MAIN:-$BUILD/bench/unpack_main}"
WORK=$(mktemp -d)
SERVER_PID=""
cleanup() { [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null; rm -rf "$WORK"; }
trap cleanup EXIT

# 200 files of 1 MiB random data (incompressible), 3000 small text files, nested directories.
mkdir -p "$WORK/src/blobs" "$WORK/src/text"
for i in $(seq 1 200); do head -c 1048576 /dev/urandom > "$WORK/src/blobs/blob$i.bin"; done
for d in $(seq 1 30); do
  mkdir -p "$WORK/src/text/d$d"
  for f in $(seq 1 100); do seq 1 200 > "$WORK/src/text/d$d/f$f.txt"; done
done
head -c 52428800 /dev/zero | tr '\0' 'a' > "$WORK/src/zeros-ish.txt"
tar -C "$WORK/src" -czf "$WORK/app.tar.gz" .
SIZE=$(stat -c %s "$WORK/app.tar.gz")
echo "archive: $SIZE bytes, $(tar -tzf "$WORK/app.tar.gz" | wc -l) entries, unpacked $(du -sb "$WORK/src" | cut -f1) bytes"
rm -rf "$WORK/src"
sync

now() { date +%s.%N; }
best_tar=999999; best_ours=999999
for run in 1 2 3; do
  rm -rf "$WORK/t" "$WORK/o"; mkdir "$WORK/t"
  t0=$(now); tar -C "$WORK/t" -xzf "$WORK/app.tar.gz"; t1=$(now)
  "$DRIVER" extract "$WORK/app.tar.gz" "$WORK/o" > "$WORK/ours.txt"; t2=$(now)
  tt=$(echo "$t1 - $t0" | bc -l); to=$(echo "$t2 - $t1" | bc -l)
  echo "run $run: tar -xzf ${tt}s, extract_archive ${to}s ($(cat "$WORK/ours.txt"))"
  best_tar=$(echo "if ($tt < $best_tar) $tt else $best_tar" | bc -l)
  best_ours=$(echo "if ($to < $best_ours) $to else $best_ours" | bc -l)
done
diff -r "$WORK/t" "$WORK/o" > /dev/null && echo "trees identical"
echo "best: tar -xzf ${best_tar}s, extract_archive ${best_ours}s, ratio $(echo "scale=3; $best_ours / $best_tar" | bc -l)"
rm -rf "$WORK/t" "$WORK/o"

# Download of a 200 MB body from a local server, streamed to disk.
mkdir "$WORK/www"
head -c 209715200 /dev/urandom > "$WORK/www/big.tar.gz"
python3 -m http.server 0 --bind 127.0.0.1 --directory "$WORK/www" > "$WORK/server.log" 2>&1 &
SERVER_PID=$!
for _ in $(seq 1 50); do
  PORT=$(grep -o 'port [0-9]*' "$WORK/server.log" | head -1 | cut -d' ' -f2 || true)
  [ -n "$PORT" ] && break; sleep 0.1
done
"$DRIVER" download "http://127.0.0.1:$PORT/big.tar.gz" "$WORK/got.tar.gz"
cmp "$WORK/www/big.tar.gz" "$WORK/got.tar.gz" && echo "download identical (200 MiB)"
