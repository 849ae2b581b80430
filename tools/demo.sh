#!/usr/bin/env bash
# The demo: installs what is missing (what the build and the examples need,
# no test packages), builds both libraries and both simulators optimised in
# build/release, installs the libraries into build/demo-prefix and builds
# the examples examples/depth_printer and examples/multi_printer against
# that prefix alone. Then it runs two parts on loopback, one after the
# other:
#   1. the simulated front, and depth_printer against it: depth updates of
#      IF2612 and IC2612 for about 10 s, then a summary line;
#   2. the simulated exchange, its groups silent for 5 s from 3 s after the
#      login, and multi_printer against it: depth updates for about 20 s,
#      the fall back to TCP (3 to 4 s after the last packet: a shorter
#      silence may not fall back, so this one stays well above) and, about 5 s after the groups send again, the return to
#      multicast.
# Exit status: a step that fails ends the demo at once with its status:
# a failed install or build, a simulator that does not start (1), or
# depth_printer seeing no depth update (1; the second part does not run
# then). Otherwise multi_printer's status: 0 when it saw at least one depth
# update, 1 when it saw none.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
prefix=$root/build/demo-prefix

tools/setup.sh build  # what the build and the example need; no test packages
jobs=$(nproc)

echo "== build: build/release"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" --target quillmar_tcp_api quillmar_sim_front_program \
  quillmar_multi_api quillmar_sim_exchange_program

echo "== install: build/demo-prefix"
rm -rf "$prefix"
cmake --install build/release --prefix "$prefix" >/dev/null

echo "== example: build/demo-example"
cmake -S examples/depth_printer -B build/demo-example -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build build/demo-example -j "$jobs"
cmake -S examples/multi_printer -B build/demo-multi-example -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build build/demo-multi-example -j "$jobs"

echo "== simulated front"
front_log=$root/build/demo-front.log
build/release/tools/sim_front/quillmar_sim_front --port 0 --products IF2612,IC2612 \
  --records-per-frame 2 --rate 5 --duration 30 >"$front_log" 2>&1 &
front=$!
trap 'kill "$front" 2>/dev/null || true; wait "$front" 2>/dev/null || true' EXIT
port=""
for ((i = 0; i < 100; i++)); do
  port=$(sed -n '1s|^listening on tcp://127\.0\.0\.1:\([0-9]\+\)$|\1|p' "$front_log")
  [ -n "$port" ] && break
  kill -0 "$front" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "demo: the simulated front did not start:" >&2
  cat "$front_log" >&2
  exit 1
fi
echo "   listening on tcp://127.0.0.1:$port"

echo "== depth_printer tcp://127.0.0.1:$port demo demo IF2612,IC2612 restart 10 build/demo-flow"
LD_LIBRARY_PATH=$prefix/lib build/demo-example/depth_printer "tcp://127.0.0.1:$port" demo demo \
  IF2612,IC2612 restart 10 build/demo-flow

echo "== simulated exchange: groups on loopback, silent for 5 s after 3 s"
exchange_log=$root/build/demo-exchange.log
build/release/tools/sim_exchange/quillmar_sim_exchange --rate 5 --duration 40 --silence 5 \
  >"$exchange_log" 2>&1 &
exchange=$!
trap 'kill "$front" "$exchange" 2>/dev/null || true; wait 2>/dev/null || true' EXIT
addr=""
for ((i = 0; i < 100; i++)); do
  addr=$(sed -n '1s|^listening on \(tcp://.*\)$|\1|p' "$exchange_log")
  [ -n "$addr" ] && break
  sleep 0.1
done
[ -n "$addr" ] || { echo "demo: the simulated exchange did not start" >&2; cat "$exchange_log" >&2; exit 1; }
echo "== multi_printer $addr demo demo 127. 20"
LD_LIBRARY_PATH=$prefix/lib build/demo-multi-example/multi_printer "$addr" demo demo 127. 20
