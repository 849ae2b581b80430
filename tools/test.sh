#!/usr/bin/env bash
# The whole test suite: installs what is missing, then builds and runs the
# tests under AddressSanitizer and UBSan, the concurrency tests under
# ThreadSanitizer and again optimised, runs each fuzz target for a bounded
# time (VADRO_FUZZ_SECONDS, default 30) and checks that the benchmarks build
# and start.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup.sh build test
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
suite stress  # concurrency tests, optimised; builds the benchmarks

# Each build/fuzz/fuzz/<name>_fuzz runs on its seed corpus fuzz/corpus/<name>_fuzz.
# New inputs go to a temporary folder listed first, so the committed corpus
# is only read; a crash or a broken property fails the script.
echo "== fuzz"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
fuzz_seconds=${VADRO_FUZZ_SECONDS:-30}
fuzz_tmp=$(mktemp -d)
trap 'rm -rf "$fuzz_tmp"' EXIT
root=$PWD
fuzzed=""
for f in build/fuzz/fuzz/*_fuzz; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  seeds=$root/fuzz/corpus/$name
  [ -d "$seeds" ] || { echo "fuzz: no seed corpus fuzz/corpus/$name" >&2; exit 1; }
  mkdir -p "$fuzz_tmp/$name"
  log=$fuzz_tmp/$name.log
  echo "-- $name, ${fuzz_seconds}s"
  # Run inside the temporary folder, where a crash leaves its input.
  if ! (cd "$fuzz_tmp" && "$root/$f" -max_total_time="$fuzz_seconds" -timeout=10 \
          -rss_limit_mb=2048 -print_final_stats=1 "$name" "$seeds" >"$log" 2>&1); then
    grep -v -E '^#[0-9]+' "$log" >&2  # the report without the progress lines
    exit 1
  fi
  grep -E '^stat::number_of_executed_units' "$log" || true
  fuzzed=yes
done
[ -n "$fuzzed" ] || { echo "fuzz: no target was built" >&2; exit 1; }

# The stress tree is optimised and builds the benchmarks too.
echo "== benchmarks start"
for b in build/stress/bench/*_bench; do
  [ -x "$b" ] || continue
  "$b" --benchmark_min_time=0.001 >/dev/null
done

echo "== all suites passed"
