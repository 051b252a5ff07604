#!/usr/bin/env bash
# Builds the instance-store and async tests under ThreadSanitizer and runs them.
#
#   scripts/tsan.sh            build into build/tsan (BUILD_DIR overrides) and run both test sets
#
# Suppressions for deliberate fences that ThreadSanitizer cannot see live in scripts/tsan.supp, each
# with its reason. Exit status 0 means no race was reported.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-build/tsan}
JOBS=${JOBS:-4}
LAUNCHER=()
command -v ccache >/dev/null && LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_SANITIZE=OFF -DCORVANE_BENCHMARKS=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" -DCMAKE_C_FLAGS="-fsanitize=thread" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" "${LAUNCHER[@]}" >/dev/null
TARGETS=(store_tests async_tests)
cmake --build "$BUILD" -j "$JOBS" --target "${TARGETS[@]}"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp ${TSAN_OPTIONS:-}"
"$BUILD/orchestrator/src/reconciler/store/store_tests" --gtest_brief=1
"$BUILD/orchestrator/src/util/async/async_tests" --gtest_brief=1
