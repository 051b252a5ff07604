#!/usr/bin/env bash
# Installs every Debian package Corvane needs to build, test and benchmark.
# Idempotent; run as root on Debian 12. With --bench, also the tools the benchmark scripts drive.
set -euo pipefail

PACKAGES=(
  # toolchain and test tools
  build-essential cmake ninja-build pkg-config git clang
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # libraries
  libboost1.81-dev
  nlohmann-json3-dev libyaml-dev
  libspdlog-dev libfmt-dev
  libcurl4-openssl-dev libarchive-dev
  libre2-dev libsqlite3-dev libssl-dev uuid-dev libicu-dev
  libnghttp2-dev libbrotli-dev zlib1g-dev libzstd-dev liblzma-dev libbz2-dev
  libcli11-dev
  # tools the tests drive
  python3 curl procps iproute2 tar gzip zip unzip xz-utils zstd bzip2 util-linux
  locales  # localedef sources: a test builds a decimal-comma locale
)

# Optional: only for the benchmark scripts under bench/ (installed with --bench).
BENCH_PACKAGES=(wrk nginx)
if [ "${1:-}" = "--bench" ]; then
  PACKAGES+=("${BENCH_PACKAGES[@]}")
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
