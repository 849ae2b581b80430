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
cmake --build --preset fuzz -j "$jobs" --target fuzz_targets
fuzz_seconds=${VADRO_FUZZ_SECONDS:-30}
fuzz_tmp=$(mktemp -d)
trap 'rm -rf "$fuzz_tmp"' EXIT
root=$PWD

# Runs one target in the temporary folder, where a crash leaves its input;
# its log stays in $fuzz_tmp/<name>.log.
fuzz_one() {
  local f=$1 name seeds
  name=$(basename "$f")
  seeds=$root/fuzz/corpus/$name
  mkdir -p "$fuzz_tmp/$name"
  (cd "$fuzz_tmp" && "$root/$f" -max_total_time="$fuzz_seconds" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 "$name" "$seeds" >"$fuzz_tmp/$name.log" 2>&1)
}

# The targets run side by side, as many at once as there are cores.
targets=()
for f in build/fuzz/fuzz/*_fuzz; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  [ -d "$root/fuzz/corpus/$name" ] || { echo "fuzz: no seed corpus fuzz/corpus/$name" >&2; exit 1; }
  targets+=("$f")
done
[ ${#targets[@]} -gt 0 ] || { echo "fuzz: no target was built" >&2; exit 1; }
echo "-- ${#targets[@]} targets, ${fuzz_seconds}s each, $jobs at once"
pids=()
failed=""
for f in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  fuzz_one "$f" &
  pids+=($!)
done
for i in "${!targets[@]}"; do
  name=$(basename "${targets[$i]}")
  if wait "${pids[$i]}"; then
    echo "-- $name: $(grep -E '^stat::number_of_executed_units' "$fuzz_tmp/$name.log" || true)"
  else
    echo "-- $name failed" >&2
    grep -v -E '^#[0-9]+' "$fuzz_tmp/$name.log" >&2  # the report without the progress lines
    failed=yes
  fi
done
[ -z "$failed" ] || exit 1

# The stress tree is optimised and builds the benchmarks too.
echo "== benchmarks start"
for b in build/stress/bench/*_bench; do
  [ -x "$b" ] || continue
  "$b" --benchmark_min_time=0.001 >/dev/null
done

echo "== all suites passed"
