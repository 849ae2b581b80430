#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the benchmarks
# need. Quick and silent when everything is already there.
set -euo pipefail

packages=(
  cmake ninja-build g++ python3 git
  # the packaging tests: pkg-config for the consumer, nm/readelf/c++filt
  pkg-config binutils
  libgtest-dev libgmock-dev libbenchmark-dev
  libtinyxml2-dev libdpdk-dev
  # fuzz targets: clang and its libFuzzer and sanitizer runtimes
  clang libclang-rt-14-dev
  # benchmark-only comparisons
  libspdlog-dev libatomic-queue-dev libconcurrentqueue-dev libevent-dev zlib1g-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
