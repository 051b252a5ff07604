#!/usr/bin/env bash
# Installs the dependencies, builds everything under AddressSanitizer and UBSan, links the fuzz replay
# in a Release tree too, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD=${BUILD_DIR:-build/asan}
JOBS=${JOBS:-$(nproc)}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_SANITIZE=ON -DCORVANE_BENCHMARKS=OFF
cmake --build "$BUILD" -j "$JOBS"
# The fuzz replay links without a sanitizer's run time too, as every target of a Release tree built
# with the tests must (README's build/rel); its own small tree keeps this step to a few minutes.
REPLAY_BUILD=${REPLAY_BUILD_DIR:-build/rel-replay}
cmake -S . -B "$REPLAY_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=ON -DCORVANE_BENCHMARKS=OFF >/dev/null
cmake --build "$REPLAY_BUILD" -j "$JOBS" --target document_fuzz_replay
"$REPLAY_BUILD/fuzz/document_fuzz_replay" fuzz/corpus/* >/dev/null
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" --timeout 300
