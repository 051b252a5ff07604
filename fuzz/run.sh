#!/usr/bin/env bash
# Builds the document-reader fuzzer and runs it.
#
#   fuzz/run.sh [SECONDS]          fuzz for SECONDS (default 120)
#   fuzz/run.sh --replay FILE...   run the given inputs once (e.g. a crash-* artifact)
#
# With a clang that has libFuzzer and can compile <expected> (clang 16 or later), the target is
# built with -fsanitize=fuzzer,address,undefined. Otherwise (clang 14 cannot compile libstdc++'s
# <expected>) it is built with g++ -fsanitize=address,undefined -fsanitize-coverage=trace-pc and
# linked with fuzz/driver.cc, a small coverage-guided driver that takes the same flags.
# The seed corpus is fuzz/corpus/; inputs found while fuzzing go to build/fuzz/corpus/, crashes
# and time-outs to build/fuzz/artifacts/. Exit status 0 means no finding.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
OUT=${FUZZ_BUILD_DIR:-$ROOT/build/fuzz}
mkdir -p "$OUT/corpus" "$OUT/artifacts"

SRC=orchestrator/src/manifest/document
SOURCES=("$ROOT/fuzz/document_fuzz.cc")
for f in "$SRC"/*.cc; do
  case "$f" in *_test.cc) ;; *) SOURCES+=("$ROOT/$f") ;; esac
done
COMMON=(-std=c++2b -O1 -g -fno-omit-frame-pointer -I"$ROOT/orchestrator/src" $(pkg-config --cflags yaml-0.1))
LIBS=($(pkg-config --libs yaml-0.1))

CLANG=${CLANG:-clang++}
engine=driver
if command -v "$CLANG" >/dev/null &&
   echo '#include <expected>
int main() { std::expected<int, int> e = 1; return *e - 1; }' |
   "$CLANG" -std=c++2b -fsanitize=fuzzer-no-link -x c++ - -o /dev/null 2>/dev/null; then
  engine=libfuzzer
fi

BIN="$OUT/document_fuzz"
if [ "$engine" = libfuzzer ]; then
  echo "run.sh: building with $CLANG and libFuzzer"
  "$CLANG" "${COMMON[@]}" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    "${SOURCES[@]}" "${LIBS[@]}" -o "$BIN"
else
  echo "run.sh: $CLANG cannot compile <expected>; building with g++ and fuzz/driver.cc"
  objs=()
  for f in "${SOURCES[@]}"; do
    o="$OUT/$(basename "$f" .cc).o"
    g++ "${COMMON[@]}" -fsanitize=address,undefined -fno-sanitize-recover=undefined \
      -fsanitize-coverage=trace-pc -c "$f" -o "$o"
    objs+=("$o")
  done
  g++ "${COMMON[@]}" -fsanitize=address,undefined -c "$ROOT/fuzz/driver.cc" -o "$OUT/driver.o"
  g++ -fsanitize=address,undefined "${objs[@]}" "$OUT/driver.o" "${LIBS[@]}" -o "$BIN"
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-handle_abort=1:detect_leaks=1:hard_rss_limit_mb=2048:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

if [ "${1:-}" = --replay ]; then
  shift
  exec "$BIN" "$@"
fi
SECONDS_TO_RUN=${1:-120}
exec "$BIN" -max_total_time="$SECONDS_TO_RUN" -timeout=10 -max_len=8192 \
  -artifact_prefix="$OUT/artifacts/" "$OUT/corpus" "$ROOT/fuzz/corpus"
