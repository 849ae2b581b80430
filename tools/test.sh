#!/usr/bin/env bash
# The whole test suite: installs what is missing, then builds and runs the
# tests under AddressSanitizer and UBSan, the concurrency tests under
# ThreadSanitizer and again optimised, and checks that the benchmarks build
# and start.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup.sh
jobs=$(nproc)

# Configures, builds and tests one preset.
suite() {
  echo "== $1"
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
  ctest --preset "$1" -j "$jobs"
}

suite asan    # everything, under ASan + UBSan
suite tsan    # concurrency tests under ThreadSanitizer
suite stress  # concurrency tests, optimised

echo "== benchmarks build and start"
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$jobs"
for b in build/bench/bench/*_bench; do
  [ -x "$b" ] || continue
  "$b" --benchmark_min_time=0.001 >/dev/null
done

echo "== all suites passed"
