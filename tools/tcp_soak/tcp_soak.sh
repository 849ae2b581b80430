#!/usr/bin/env bash
# The TCP library's soak: quillmar_tcp_soak_client against
# quillmar_tcp_soak_front on loopback for SECONDS while the front is killed
# (-9) and started again, stopped (SIGSTOP 2-20 s, then SIGCONT), and ended
# (SIGTERM) and started again, at random (seeded) with 8-15 s between. Then
# the client runs again 20 s on the same flow folder: its first number must
# be the one after the last of the first run.
#   tools/tcp_soak/tcp_soak.sh [build_dir [seconds [seed [out_dir]]]]
# Writes out_dir/{front,client,client2,faults}.txt and the client logs;
# prints each fault's catch-up (catchup.py), the first and last resource
# samples and the summaries. Exit 0 when nothing was lost or
# repeated and the resume took up where the first run ended.
set -uo pipefail
build=${1:-build/release}
seconds=${2:-600}
seed=${3:-$RANDOM}
out=${4:-/tmp/tcp_soak}
RANDOM=$seed
front_bin=$build/tools/tcp_soak/quillmar_tcp_soak_front
client_bin=$build/tools/tcp_soak/quillmar_tcp_soak_client
rate=200
mkdir -p "$out"
rm -rf "$out/flow" "$out"/*.txt "$out"/*.log
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
echo "seed=$seed port=$port seconds=$seconds rate=$rate out=$out"
now() { date +%s.%N | cut -c1-14; }
front=""
start_front() {
  "$front_bin" "$port" "$rate" >>"$out/front.txt" 2>&1 &
  front=$!
  for _ in $(seq 50); do grep -q "listening" "$out/front.txt" 2>/dev/null && break; sleep 0.1; done
}
cleanup() { [ -n "$front" ] && kill -CONT "$front" 2>/dev/null; [ -n "$front" ] && kill "$front" 2>/dev/null; wait 2>/dev/null; }
trap cleanup EXIT
start_front
"$client_bin" "tcp://127.0.0.1:$port" "$out/flow" "$seconds" "$out/client.log" >"$out/client.txt" 2>&1 &
client=$!
end=$(( $(date +%s) + seconds - 25 ))
sleep 15
n=0
while [ "$(date +%s)" -lt "$end" ]; do
  n=$((n + 1))
  kind=$((RANDOM % 3))
  at=$(now)
  case $kind in
    0) down=$((1 + RANDOM % 8))
       kill -9 "$front"; wait "$front" 2>/dev/null
       sleep "$down"; start_front
       echo "fault $n kill9 at=$at down=$down healed=$(now)" >>"$out/faults.txt" ;;
    1) stop=$((2 + RANDOM % 19))
       kill -STOP "$front"; sleep "$stop"; kill -CONT "$front"
       echo "fault $n stop at=$at down=$stop healed=$(now)" >>"$out/faults.txt" ;;
    2) kill -TERM "$front"; wait "$front" 2>/dev/null; start_front
       echo "fault $n restart at=$at down=0 healed=$(now)" >>"$out/faults.txt" ;;
  esac
  sleep $((8 + RANDOM % 8))
done
wait "$client"; rc1=$?
"$client_bin" "tcp://127.0.0.1:$port" "$out/flow" 20 "$out/client2.log" >"$out/client2.txt" 2>&1
rc2=$?
python3 "$(dirname "$0")/catchup.py" "$out/faults.txt" "$out/client.txt"
grep -E "^(gap|repeat)" "$out/client.txt" "$out/client2.txt"
grep -E "^sample" "$out/client.txt" | sed -n '1p;$p'
last=$(sed -n 's/^summary .* last=\([0-9-]*\) .*/\1/p' "$out/client.txt")
first2=$(sed -n 's/^first //p' "$out/client2.txt" | head -1)
echo "run1: $(grep ^summary "$out/client.txt")"
echo "run2: $(grep ^summary "$out/client2.txt") first=$first2"
ok=0
[ "$rc1" = 0 ] && [ "$rc2" = 0 ] && [ "$first2" = "$((last + 1))" ] || ok=1
echo "resume: last of run 1 = $last, first of run 2 = $first2"
exit $ok
