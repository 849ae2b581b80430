#!/usr/bin/env bash
# The whole test suite: installs what is missing, then builds and runs the
# tests under AddressSanitizer and UBSan, the concurrency tests under
# ThreadSanitizer and again optimised, and checks that the benchmarks build
# and start.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup.sh
jobs=$(nproc)

echo "== asan + ubsan"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

echo "== tsan (concurrency)"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$jobs"

echo "== concurrency tests, optimised"
cmake --preset stress >/dev/null
cmake --build --preset stress -j "$jobs"
ctest --preset stress -j "$jobs"

echo "== benchmarks build and start"
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$jobs"
for b in build/bench/bench/*_bench; do
  [ -x "$b" ] || continue
  "$b" --benchmark_min_time=0.001 >/dev/null
done

echo "== all suites passed"
