#!/usr/bin/env bash
# Installs the dependencies, builds everything under AddressSanitizer and UBSan, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The C++ files the last commit changed follow .clang-format.
bash scripts/check-format.sh
BUILD=${BUILD_DIR:-build/asan}
JOBS=${JOBS:-$(nproc)}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_SANITIZE=ON -DCORVANE_BENCHMARKS=OFF -DCORVANE_WERROR=ON
cmake --build "$BUILD" -j "$JOBS"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# ctest starts the tests it expects to take longest first, from the times of the last run in this
# build tree; a new tree starts from the times in scripts/ctest-costs.txt (the tests of 2 s or more in
# one run of this script: name, runs, seconds), so that on a small machine
# the few long tests do not start last and leave the other cores idle at the end.
if [ -f scripts/ctest-costs.txt ] && [ ! -f "$BUILD/Testing/Temporary/CTestCostData.txt" ]; then
  mkdir -p "$BUILD/Testing/Temporary"
  cp scripts/ctest-costs.txt "$BUILD/Testing/Temporary/CTestCostData.txt"
fi
# Most tests wait on processes, sockets and timers more than they compute: two more than the cores
# keeps a small machine busy.
ctest --test-dir "$BUILD" --output-on-failure -j "$((JOBS + 2))" --timeout 300
