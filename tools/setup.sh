#!/usr/bin/env bash
# Installs the Debian packages that a kind of work needs, only those that
# are missing; quick and silent when everything is already there.
#
#   tools/setup.sh build    building the library and the example
#   tools/setup.sh test     the tests, fuzz targets and benchmarks (besides build)
#   tools/setup.sh          both
#   tools/setup.sh --list [build] [test]   prints the packages, installs nothing
set -euo pipefail

build_packages=(
  g++ cmake ninja-build
  libtinyxml2-dev
  # the DPDK header rte_memcpy.h
  libdpdk-dev
)
test_packages=(
  python3 git
  # the packaging tests: pkg-config for the consumer, nm/readelf/c++filt
  pkg-config binutils
  libgtest-dev libgmock-dev libbenchmark-dev
  # fuzz targets: clang and its libFuzzer and sanitizer runtimes
  clang libclang-rt-14-dev
  # benchmark-only comparisons
  libspdlog-dev libatomic-queue-dev libconcurrentqueue-dev libevent-dev zlib1g-dev
)

list_only=""
if [ "${1:-}" = "--list" ]; then
  list_only=yes
  shift
fi
sets=("$@")
[ ${#sets[@]} -gt 0 ] || sets=(build test)
packages=()
for s in "${sets[@]}"; do
  case $s in
    build) packages+=("${build_packages[@]}") ;;
    test) packages+=("${test_packages[@]}") ;;
    *)
      echo "usage: tools/setup.sh [--list] [build] [test]" >&2
      exit 2
      ;;
  esac
done
if [ -n "$list_only" ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
echo "setup: ${#missing[@]} packages missing for ${sets[*]}: ${missing[*]}"
echo "setup: reading the package lists (apt-get update)"
$sudo apt-get update -qq
# What apt would install, dependencies included: on a fresh machine this is
# the longest step of all, so say how big it is.
total=$(apt-get install -s --no-install-recommends "${missing[@]}" 2>/dev/null | grep -c '^Inst ' || true)
echo "setup: installing them with their dependencies, ${total:-?} packages in all; this can take" \
  "several minutes"
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "setup: done"
