#!/usr/bin/env bash
# Builds the manifest-reader fuzzer (documents, whole manifests, overrides) and runs it.
#
#   fuzz/run.sh [SECONDS]          fuzz for SECONDS (default 120)
#   fuzz/run.sh --replay FILE...   run the given inputs once (e.g. a crash-* artifact)
#
# The target and the libraries it reaches are built by CMake (CORVANE_FUZZ=ON) in build/fuzz/build.
# With a clang that has libFuzzer and can compile <expected> (clang 16 or later), everything is
# built with -fsanitize=fuzzer-no-link,address,undefined. Otherwise (clang 14 cannot compile
# libstdc++'s <expected>) it is built with g++ -fsanitize=address,undefined
# -fsanitize-coverage=trace-pc and linked with fuzz/driver.cc, a small coverage-guided driver that
# takes the same flags.
# The seed corpus is fuzz/corpus/; inputs found while fuzzing go to build/fuzz/corpus/, crashes
# and time-outs to build/fuzz/artifacts/. Exit status 0 means no finding.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
OUT=${FUZZ_BUILD_DIR:-$ROOT/build/fuzz}
mkdir -p "$OUT/corpus" "$OUT/artifacts"

CLANG=${CLANG:-clang++}
engine=driver
if command -v "$CLANG" >/dev/null &&
   echo '#include <expected>
int main() { std::expected<int, int> e = 1; return *e - 1; }' |
   "$CLANG" -std=c++2b -fsanitize=fuzzer-no-link -x c++ - -o /dev/null 2>/dev/null; then
  engine=libfuzzer
fi

# The target links the whole manifest library, instrumented like the target itself.
COMPILERS=()
if [ "$engine" = libfuzzer ]; then
  echo "run.sh: building with $CLANG and libFuzzer"
  COMPILERS=(-DCMAKE_CXX_COMPILER="$CLANG" -DCMAKE_C_COMPILER="${CLANG%++}")
else
  echo "run.sh: $CLANG cannot compile <expected>; building with g++ and fuzz/driver.cc"
fi
LAUNCHER=()
command -v ccache >/dev/null && LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$ROOT" -B "$OUT/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_SANITIZE=ON \
  -DCORVANE_FUZZ=ON -DCORVANE_FUZZ_ENGINE="$engine" -DCORVANE_TESTS=OFF -DCORVANE_BENCHMARKS=OFF \
  "${COMPILERS[@]}" "${LAUNCHER[@]}" >/dev/null
cmake --build "$OUT/build" --target document_fuzz -j "${JOBS:-4}"
BIN="$OUT/build/fuzz/document_fuzz"

export ASAN_OPTIONS=${ASAN_OPTIONS:-handle_abort=1:detect_leaks=1:hard_rss_limit_mb=2048:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

if [ "${1:-}" = --replay ]; then
  shift
  exec "$BIN" "$@"
fi
SECONDS_TO_RUN=${1:-120}
exec "$BIN" -max_total_time="$SECONDS_TO_RUN" -timeout=10 -max_len=8192 \
  -artifact_prefix="$OUT/artifacts/" "$OUT/corpus" "$ROOT/fuzz/corpus"
