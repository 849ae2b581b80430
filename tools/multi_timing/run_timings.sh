#!/usr/bin/env bash
# Runs quillmar_multi_timing over every case, several runs each, side by
# side, and writes the markdown summary. Loopback only; about 5 minutes
# with 6 runs at once.
#   tools/multi_timing/run_timings.sh [build_dir [out.md [repeats [jobs]]]]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build/release}
out=${2:-multi_timings.md}
repeats=${3:-3}
jobs=${4:-6}
tool=$build/tools/multi_timing/quillmar_multi_timing
[ -x "$tool" ] || { echo "no $tool: build the target quillmar_multi_timing" >&2; exit 1; }
# The library's commit, before anything is committed meanwhile.
commit=$(git -C "$here" rev-parse --short HEAD)
raw=$(mktemp)
trap 'rm -f "$raw"' EXIT
{
  for r in $(seq "$repeats"); do
    for rate in 5 50 1000; do
      for s in 20 6 4 3 2 1; do echo "--rate $rate --outage $s"; done
      echo "--rate $rate --quiet 10"
    done
  done
} | xargs -P "$jobs" -L 1 "$tool" >"$raw" || true
python3 "$here/summarise.py" "$raw" "$commit" >"$out"
cp "$raw" "${out%.md}.raw.txt"
echo "wrote $out ($(grep -c '^case=' "$raw") runs)"
