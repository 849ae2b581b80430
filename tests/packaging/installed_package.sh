#!/usr/bin/env bash
# The installed package as another project sees it.
#
#   installed_package.sh setup <work> <build dir> <c++> <compile flags> <link flags>
#                              <libdir> <version> <source dir>
#     installs the build into <work>/prefix and checks what is there, builds
#     the example with find_package and pkg_consumer.cpp with pkg-config
#   installed_package.sh consumer <work> <version>
#     runs the consumer with LD_LIBRARY_PATH (neither program has an RPATH)
#   installed_package.sh multi <work> <version>
#     runs the multicast consumer, then both libraries in one program
#   installed_package.sh multi_demo <work> <simulated exchange program>
#     runs the installed multicast example against the simulated exchange
#   installed_package.sh demo <work> <simulated front program>
#     runs the installed example against the simulated front on loopback
#   installed_package.sh example_args <work>
#     gives both installed examples bad arguments: each names the argument
#   installed_package.sh example_runs <work> <simulated front> <simulated exchange>
#     runs both installed examples short, on a folder in use, stopped by a
#     signal, past the end of the data, resuming, and the multicast one
#     against a front without groups: each says what happened
#   installed_package.sh multi_fallback_timing <work> <simulated exchange>
#     the multicast example against silences of the simulated exchange just
#     shorter and just longer than where the fall back lies
#   installed_package.sh readme <work> <source dir> <c++> <compile flags> <link flags>
#                               <simulated front> <simulated exchange>
#     builds the README's programs against the installed prefix and runs each
#     against its simulator: each must print depth updates
#
# The compile and link flags are the build's own: in a sanitizer build the
# library needs the sanitizer's runtime, which must come first in a program,
# so the example and the consumer are built with the same sanitizers.
set -euo pipefail
# Times as 1.5, whatever the locale.
export LC_ALL=C
mode=$1
work=$2
prefix=$work/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }
log() { echo "-- $*"; }
# Runs a command with its output in a log file, shown when it fails.
quiet() {
  local out=$1
  shift
  "$@" >>"$out" 2>&1 || { cat "$out" >&2; fail "$*"; }
}

# The dynamic-section entries of one kind, one a line.
dynamic() { readelf -d "$1" | sed -n "s/.*($2).*\[\(.*\)\]$/\1/p"; }

setup() {
  local build=$1 cxx=$2 cflags=$3 ldflags=$4 libdir=$5 version=$6 src=$7
  local major=${version%%.*}
  rm -rf "$work"
  mkdir -p "$work"

  log "install into $prefix"
  quiet "$work/install.log" cmake --install "$build" --prefix "$prefix"

  # Exactly these, symbolic links included.
  local lib=$libdir/libquillmar_tcp_api.so
  local cm=$libdir/cmake/quillmar_tcp_api
  local mlib=$libdir/libquillmar_multi_api.so
  local mcm=$libdir/cmake/quillmar_multi_api
  local expected
  expected=$(printf '%s\n' include/common/quillmar_api_struct.h include/quillmar_tcp_api.h \
    "$cm/quillmar_tcp_apiConfig.cmake" "$cm/quillmar_tcp_apiConfigVersion.cmake" \
    "$cm/quillmar_tcp_apiTargets-CONFIG.cmake" "$cm/quillmar_tcp_apiTargets.cmake" \
    "$lib" "$lib.$major" "$lib.$version" "$libdir/pkgconfig/quillmar_tcp_api.pc" \
    include/quillmar_multi_api.h \
    "$mcm/quillmar_multi_apiConfig.cmake" "$mcm/quillmar_multi_apiConfigVersion.cmake" \
    "$mcm/quillmar_multi_apiTargets-CONFIG.cmake" "$mcm/quillmar_multi_apiTargets.cmake" \
    "$mlib" "$mlib.$major" "$mlib.$version" "$libdir/pkgconfig/quillmar_multi_api.pc" | sort)
  local actual
  actual=$(cd "$prefix" && find . ! -type d | sed 's|^\./||' |
    sed 's|\(quillmar_[a-z]*_apiTargets\)-[a-z]*\.cmake$|\1-CONFIG.cmake|' | sort)
  [ "$actual" = "$expected" ] || fail "installed files differ:
$(diff <(echo "$expected") <(echo "$actual") || true)"
  [ "$(readlink "$prefix/$lib")" = "libquillmar_tcp_api.so.$major" ] || fail "$lib link"
  [ "$(readlink "$prefix/$lib.$major")" = "libquillmar_tcp_api.so.$version" ] ||
    fail "$lib.$major link"
  [ -f "$prefix/$lib.$version" ] && [ ! -L "$prefix/$lib.$version" ] || fail "$lib.$version"
  [ "$(dynamic "$prefix/$lib.$version" SONAME)" = "libquillmar_tcp_api.so.$major" ] ||
    fail "installed SONAME"
  [ -z "$(dynamic "$prefix/$lib.$version" 'RPATH\|RUNPATH')" ] || fail "installed library has an RPATH"
  [ "$(readlink "$prefix/$mlib")" = "libquillmar_multi_api.so.$major" ] || fail "$mlib link"
  [ "$(dynamic "$prefix/$mlib.$version" SONAME)" = "libquillmar_multi_api.so.$major" ] ||
    fail "installed multicast SONAME"
  [ -z "$(dynamic "$prefix/$mlib.$version" 'RPATH\|RUNPATH')" ] ||
    fail "installed multicast library has an RPATH"
  cmp "$src/include/quillmar_multi_api.h" "$prefix/include/quillmar_multi_api.h"
  cmp "$src/include/quillmar_tcp_api.h" "$prefix/include/quillmar_tcp_api.h"
  cmp "$src/include/common/quillmar_api_struct.h" "$prefix/include/common/quillmar_api_struct.h"

  log "example through find_package"
  quiet "$work/example.log" cmake -S "$src/examples/depth_printer" -B "$work/example" -G Ninja \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS="$cflags -Wall -Wextra -Werror -Wformat=2" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SKIP_RPATH=ON \
    -DCMAKE_PREFIX_PATH="$prefix"
  grep -qxF "quillmar_tcp_api_DIR:PATH=$prefix/$cm" "$work/example/CMakeCache.txt" ||
    fail "the example did not find the package in $prefix"
  quiet "$work/example.log" cmake --build "$work/example"

  log "consumer through pkg-config"
  local pc
  pc=$(PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig pkg-config --cflags --libs quillmar_tcp_api)
  echo "pkg-config: $pc"
  # shellcheck disable=SC2086 # the flags are lists
  "$cxx" -std=c++20 $cflags -Wall -Wextra -Werror -Wformat=2 "$src/tests/packaging/pkg_consumer.cpp" \
    $pc $ldflags -o "$work/pkg_consumer"

  log "multicast consumer through find_package"
  quiet "$work/multi_consumer.log" cmake -S "$src/tests/packaging/multi_consumer" \
    -B "$work/multi_consumer" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS="$cflags -Wall -Wextra -Werror -Wformat=2" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SKIP_RPATH=ON -DCMAKE_PREFIX_PATH="$prefix"
  grep -qxF "quillmar_multi_api_DIR:PATH=$prefix/$mcm" "$work/multi_consumer/CMakeCache.txt" ||
    fail "the multicast consumer did not find the package in $prefix"
  quiet "$work/multi_consumer.log" cmake --build "$work/multi_consumer"

  log "multicast example through find_package"
  quiet "$work/multi_example.log" cmake -S "$src/examples/multi_printer" -B "$work/multi_example" \
    -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS="$cflags -Wall -Wextra -Werror -Wformat=2" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SKIP_RPATH=ON -DCMAKE_PREFIX_PATH="$prefix"
  quiet "$work/multi_example.log" cmake --build "$work/multi_example"

  log "both libraries in one program through pkg-config"
  pc=$(PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig pkg-config --cflags --libs quillmar_tcp_api \
    quillmar_multi_api)
  echo "pkg-config: $pc"
  # shellcheck disable=SC2086 # the flags are lists
  "$cxx" -std=c++20 $cflags -Wall -Wextra -Werror -Wformat=2 "$src/tests/packaging/both_libraries.cpp" \
    $pc $ldflags -o "$work/both_libraries"
  dynamic "$work/both_libraries" NEEDED | grep -qxF "libquillmar_multi_api.so.$major" ||
    fail "both_libraries does not need the multicast library"
  dynamic "$work/multi_consumer/multi_consumer" NEEDED | grep -qxF "libquillmar_multi_api.so.$major" ||
    fail "the multicast consumer does not need the library"

  log "a library that slows a program's end, for a signal sent then"
  # shellcheck disable=SC2086 # the flags are lists
  "$cxx" -std=c++20 -shared -fPIC $cflags -Wall -Wextra -Werror "$src/tests/packaging/slow_exit.cpp" \
    $ldflags -o "$work/slow_exit.so"

  for p in "$work/pkg_consumer" "$work/example/depth_printer"; do
    [ -z "$(dynamic "$p" 'RPATH\|RUNPATH')" ] || fail "$p has an RPATH"
    dynamic "$p" NEEDED | grep -qxF "libquillmar_tcp_api.so.$major" || fail "$p does not need the library"
  done
  echo "$libdir" >"$work/libdir"
}

# Runs a program built in setup against the installed library.
run_installed() {
  LD_LIBRARY_PATH=$prefix/$(cat "$work/libdir")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} "$@"
}

# Stamps each line with the time it came: "<seconds since the epoch> <line>".
stamp() {
  local line
  while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done
}

# The simulators start_sim started; stop_sims ends them.
sims=()
stop_sims() {
  [ ${#sims[@]} -eq 0 ] || kill "${sims[@]}" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap stop_sims EXIT

# Starts a simulator (the program, then its options) with its output stamped
# into log, and sets sim_addr to the address it prints first.
start_sim() {
  local log=$1 i
  shift
  : >"$log"
  "$@" > >(stamp >"$log") 2>&1 &
  sims+=($!)
  sim_addr=""
  for ((i = 0; i < 100; i++)); do
    sim_addr=$(sed -n '1s|^[0-9.]* listening on \(tcp://127\.0\.0\.1:[0-9]\+\)$|\1|p' "$log")
    [ -n "$sim_addr" ] && return 0
    kill -0 "${sims[-1]}" 2>/dev/null || fail "$1 stopped: $(cat "$log")"
    sleep 0.1
  done
  fail "$1 printed no address: $(cat "$log")"
}

# Runs each function named side by side, each in a subshell with its own
# simulators; fails when one of them did.
side_by_side() {
  local f pids=() failed=""
  for f in "$@"; do
    (
      sims=()
      trap stop_sims EXIT
      "$f"
    ) &
    pids+=($!)
  done
  local i
  for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || failed+=" ${*:i+1:1}"
  done
  [ -z "$failed" ] || fail "failed:$failed"
}

consumer() {
  local version=$1
  local resolved
  resolved=$(run_installed ldd "$work/pkg_consumer" | sed -n 's/^[[:space:]]*libquillmar_tcp_api\.so[^ ]* => \([^ ]*\).*/\1/p')
  [ "$resolved" = "$prefix/$(cat "$work/libdir")/libquillmar_tcp_api.so.${version%%.*}" ] ||
    fail "the consumer loads '$resolved'"
  rm -rf "$work/flow"
  mkdir -p "$work/flow"
  run_installed timeout 60 "$work/pkg_consumer" "$work/flow" "$version."
}

# The multicast library alone, then both libraries in one process.
multi() {
  local version=$1
  local resolved
  resolved=$(run_installed ldd "$work/multi_consumer/multi_consumer" |
    sed -n 's/^[[:space:]]*libquillmar_multi_api\.so[^ ]* => \([^ ]*\).*/\1/p')
  [ "$resolved" = "$prefix/$(cat "$work/libdir")/libquillmar_multi_api.so.${version%%.*}" ] ||
    fail "the multicast consumer loads '$resolved'"
  run_installed timeout 60 "$work/multi_consumer/multi_consumer" "$version."
  rm -rf "$work/both"
  mkdir -p "$work/both"
  run_installed timeout 60 "$work/both_libraries" "$work/both"
}

demo() {
  local sim=$1
  local out=$work/demo
  rm -rf "$out"
  mkdir -p "$out"
  start_sim "$out/front.log" "$sim" --port 0 --products IF2612,IC2612 --rate 20 --duration 30
  log "example against $sim_addr"
  local rc=0
  # The products as a person types them: the blank is no part of IC2612.
  run_installed timeout 60 "$work/example/depth_printer" "$sim_addr" demo demo \
    'IF2612, IC2612' restart 6 "$out/flow" >"$out/printer.log" 2>&1 || rc=$?
  cat "$out/printer.log"
  [ $rc -eq 0 ] || fail "the example exited $rc"
  grep -q '^subscribing to IF2612 IC2612$' "$out/printer.log" || fail "not subscribing to both"
  grep -q '^subscribed$' "$out/printer.log" || fail "no subscription"
  local lines
  lines=$(grep -cE '^IF2612 +[0-9:]+\.[0-9]{3} last .* #[0-9]+$' "$out/printer.log" || true)
  [ "$lines" -gt 0 ] || fail "no IF2612 depth line"
  grep -qE '^IC2612 +[0-9:]+\.[0-9]{3} last .* #[0-9]+$' "$out/printer.log" || fail "no IC2612 depth line"
  # One summary line ends the run: the count matches the last depth line's.
  local summary last_count
  summary=$(tail -n 1 "$out/printer.log")
  [[ $summary =~ ^summary:\ ([0-9]+)\ depth\ updates,\ [0-9]+\.[0-9]\ updates/s,\ first\ update\ [0-9]+\.[0-9]{3}\ s\ after\ start$ ]] ||
    fail "last line is not the summary: $summary"
  last_count=$(grep -oE '#[0-9]+$' "$out/printer.log" | tail -n 1)
  [ "#${BASH_REMATCH[1]}" = "$last_count" ] || fail "summary counts ${BASH_REMATCH[1]}, last line $last_count"
  [ "$(grep -c '^summary:' "$out/printer.log")" -eq 1 ] || fail "more than one summary line"
}

# Runs the installed multicast example against the simulated exchange: it
# must print live updates, the fall back to TCP and the return.
multi_demo() {
  local sim=$1
  local out=$work/multi_demo
  rm -rf "$out"
  mkdir -p "$out"
  start_sim "$out/exchange.log" "$sim" --rate 20 --duration 40 --silence 5
  log "multicast example against $sim_addr"
  local rc=0
  run_installed timeout 60 "$work/multi_example/multi_printer" "$sim_addr" demo demo 127. 22 \
    >"$out/printer.log" 2>&1 || rc=$?
  cat "$out/printer.log"
  [ $rc -eq 0 ] || fail "the example exited $rc"
  grep -qE '^cu2612 +[0-9:]+\.[0-9]{3} last [0-9.]+ ' "$out/printer.log" || fail "no cu2612 line"
  grep -qE '^al2612 +[0-9:]+\.[0-9]{3} last [0-9.]+ ' "$out/printer.log" || fail "no al2612 line"
  # The snapshot's records carry no update time: shown as "-", not ".000".
  grep -qE '^cu2612 +- last [0-9.]+ ' "$out/printer.log" || fail "no snapshot line of cu2612"
  ! grep -E '^[a-z0-9]+ +\.[0-9]{3} ' "$out/printer.log" || fail "a line shows no time as .000"
  grep -q '^multicast silent: market data now over TCP$' "$out/printer.log" || fail "no fall back"
  grep -q '^multicast back$' "$out/printer.log" || fail "no return to multicast"
}

# A bad argument: exit status 2 and a first line on stderr that names it
# and says why, the usage after it.
bad_argument() {
  local expected=$1
  shift
  local rc=0 first
  run_installed "$@" >"$work/args.out" 2>"$work/args.err" || rc=$?
  [ $rc -eq 2 ] || fail "$* exited $rc"
  first=$(head -n 1 "$work/args.err")
  [ "$first" = "$1: $expected" ] || fail "$* says '$first', not '$1: $expected'"
  sed -n 2p "$work/args.err" | grep -q '^usage: ' || fail "$* gives no usage after the fault"
}

example_args() {
  local tcp=$work/example/depth_printer multi=$work/multi_example/multi_printer
  local front=tcp://127.0.0.1:9
  bad_argument "bad seconds 'abc': a whole number from 1 to 86400" \
    "$tcp" $front demo demo IF2612 quick abc
  bad_argument "bad seconds '0': a whole number from 1 to 86400" \
    "$tcp" $front demo demo IF2612 quick 0
  bad_argument "bad mode 'foo': restart, resume or quick" "$tcp" $front demo demo IF2612 foo
  bad_argument "bad products ',': no product id in it" "$tcp" $front demo demo ,
  bad_argument "bad products ' , ': no product id in it" "$tcp" $front demo demo ' , '
  bad_argument "bad products 'IF2612, IC 2612': the product id 'IC 2612' has a blank inside" \
    "$tcp" $front demo demo 'IF2612, IC 2612'
  # A front the library refuses: named, then the usage.
  local bad
  local refused="not a front the library takes: tcp://a.b.c.d:port (port 1 to 65535) or unix://path"
  for bad in http://127.0.0.1:9000 tcp://localhost:9000 tcp://127.0.0.1:0; do
    bad_argument "bad front '$bad': $refused" "$tcp" "$bad"
    bad_argument "bad front '$bad': $refused" "$multi" "$bad"
  done
  # Refused, the front leaves no flow folder behind, nor an id file in a
  # folder that was there.
  rm -rf "$work/no_flow" "$work/had_flow"
  bad_argument "bad front 'http://x': $refused" "$tcp" http://x demo demo IF2612 quick 1 \
    "$work/no_flow/deeper/"
  [ ! -e "$work/no_flow" ] || fail "a refused front left $(find "$work/no_flow")"
  # A name that climbs back: every folder on the way was made, and goes.
  bad_argument "bad front 'http://x': $refused" "$tcp" http://x demo demo IF2612 quick 1 \
    "$work/no_flow/up/../across"
  [ ! -e "$work/no_flow" ] || fail "a refused front left $(find "$work/no_flow")"
  mkdir -p "$work/had_flow"
  bad_argument "bad front 'http://x': $refused" "$tcp" http://x demo demo IF2612 quick 1 \
    "$work/had_flow"
  [ -d "$work/had_flow" ] && [ -z "$(ls -A "$work/had_flow")" ] ||
    fail "a refused front changed a flow folder that was there"
  bad_argument "too many arguments: 8 given, at most 7" "$tcp" $front a b c quick 1 d e
  bad_argument "bad seconds 'abc': a whole number from 1 to 86400" \
    "$multi" $front demo demo 127. abc
  bad_argument "too many arguments: 6 given, at most 5" "$multi" $front a b c 1 d
  # --help and -h: the usage on standard output, nothing on standard error,
  # exit 0.
  local program flag rc
  for program in "$tcp" "$multi"; do
    for flag in --help -h; do
      rc=0
      run_installed "$program" "$flag" >"$work/help.out" 2>"$work/help.err" || rc=$?
      [ $rc -eq 0 ] || fail "$program $flag exited $rc"
      head -n 1 "$work/help.out" | grep -q "^usage: $program " ||
        fail "$program $flag: no usage on standard output: $(cat "$work/help.out")"
      [ ! -s "$work/help.err" ] || fail "$program $flag wrote to standard error: $(cat "$work/help.err")"
    done
  done
}

# An installed example started in the background with its output in log;
# sets job_pid. A script's background job, and a test runner's children,
# may come with SIGINT ignored, which the example keeps: here it is not.
start_example() {
  local log=$1
  shift
  : >"$log"
  LD_LIBRARY_PATH=$prefix/$(cat "$work/libdir")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} \
    env --default-signal=INT,TERM "$@" >"$log" 2>&1 &
  job_pid=$!
}

# Until a line of file matches the extended pattern, at most 20 s.
wait_line() {
  local i
  for ((i = 0; i < 200; i++)); do
    grep -qE "$2" "$1" && return 0
    sleep 0.1
  done
  fail "no line '$2' in $1: $(cat "$1")"
}

# The last line of log, which must match the glob pattern.
last_line_is() {
  local last
  last=$(tail -n 1 "$1")
  # shellcheck disable=SC2053 # a pattern
  [[ $last == $2 ]] || fail "$1 ends with '$last', not '$2'"
}

# Runs too short for the first connection, and longer without a front or
# with a front refusing the login: exit 1, and the summary says how far it got.
short_runs() {
  local out=$work/runs/short
  mkdir -p "$out"
  start_sim "$out/front.log" "$front_sim" --port 0 --login-error 4 --duration 30
  local closed=tcp://127.0.0.1:9
  start_example "$out/tcp2.log" "$tcp" $closed demo demo IF2612 quick 2 "$out/flow2"
  local tcp2=$job_pid
  start_example "$out/tcp5.log" "$tcp" $closed demo demo IF2612 quick 5 "$out/flow5"
  local tcp5=$job_pid
  start_example "$out/refused.log" "$tcp" "$sim_addr" demo demo IF2612 quick 5 "$out/flow_r"
  local refused=$job_pid
  start_example "$out/multi1.log" "$multi" $closed demo demo 127. 1
  local multi1=$job_pid
  local job rc
  for job in $tcp2 $tcp5 $refused $multi1; do
    rc=0
    wait "$job" || rc=$?
    [ $rc -eq 1 ] || fail "a run without updates exited $rc"
  done
  local yet="no connection was made yet: the first attempt comes about 3 s after start, so run it for longer"
  last_line_is "$out/tcp2.log" "summary: 0 depth updates in 2.? s; $yet"
  last_line_is "$out/multi1.log" "0 depth updates in 1.? s; $yet"
  last_line_is "$out/tcp5.log" "summary: 0 depth updates in 5.? s; no connection was made: each failed attempt is a WARNING line above (a front that cannot be reached; one that does not answer fails after 10 s)"
  grep -q ' WARN .*Connection refused' "$out/tcp5.log" || fail "no WARNING line above: $(cat "$out/tcp5.log")"
  last_line_is "$out/refused.log" "summary: 0 depth updates in 5.? s; no update came (the lines above say how far it got: connection, login, subscription)"
  grep -q '^login failed, error 4: ' "$out/refused.log" || fail "no login line above: $(cat "$out/refused.log")"
}

# A second example on a flow folder in use names the cause, and leaves the
# first one's sequence number alone.
one_flow_folder() {
  local out=$work/runs/one_flow
  mkdir -p "$out"
  start_example "$out/first.log" "$tcp" tcp://127.0.0.1:9 demo demo IF2612 quick 20 "$out/flow"
  local first=$job_pid
  wait_line "$out/first.log" '^front '
  local rc=0
  run_installed "$tcp" tcp://127.0.0.1:9 demo demo IF2612 quick 2 "$out/flow" \
    >"$out/second.log" 2>"$out/second.err" || rc=$?
  [ $rc -eq 1 ] || fail "the second example exited $rc"
  [ "$(head -n 1 "$out/second.err")" = "$tcp: the flow folder '$out/flow' is in use: another program keeps its sequence number there (another depth_printer?); pass another flow folder (flow_dir, the 7th argument)" ] ||
    fail "the second example says: $(cat "$out/second.err")"
  kill -TERM "$first"
  rc=0
  wait "$first" || rc=$?
  [ $rc -eq 143 ] || fail "the first example, stopped by SIGTERM, exited $rc"
  last_line_is "$out/first.log" "summary: 0 depth updates *"
}

# Stopped by a signal mid-run, the TCP example stops the API, so that its
# id file holds the last sequence number delivered, prints the summary and
# ends by that signal. One record a frame from seqno 1: the number is the
# count.
tcp_stopped_by() {
  local sig=$1 out=$work/runs/tcp_$1
  mkdir -p "$out"
  start_sim "$out/front.log" "$front_sim" --port 0 --products IF2612 --rate 20 --duration 60
  start_example "$out/printer.log" "$tcp" "$sim_addr" demo demo IF2612 restart 30 "$out/flow"
  local printer=$job_pid
  wait_line "$out/printer.log" ' #20$'
  kill -"$sig" "$printer"
  local rc=0
  wait "$printer" || rc=$?
  [ $rc -eq $((128 + $(kill -l "$sig"))) ] || fail "stopped by SIG$sig, it exited $rc"
  grep -qE "^stopping on SIG$sig after [0-9]+\.[0-9] s$" "$out/printer.log" ||
    fail "no stopping line: $(cat "$out/printer.log")"
  local summary
  summary=$(tail -n 1 "$out/printer.log")
  [[ $summary =~ ^summary:\ ([0-9]+)\ depth\ updates,\ [0-9]+\.[0-9]\ updates/s, ]] ||
    fail "last line is not the summary: $summary"
  local n=${BASH_REMATCH[1]}
  [ "$(grep -oE '#[0-9]+$' "$out/printer.log" | tail -n 1)" = "#$n" ] || fail "summary counts $n"
  [ "$(cat "$out/flow/quillmar_tcp_api.id")" = "$n" ] ||
    fail "the id file holds $(cat "$out/flow/quillmar_tcp_api.id"), $n delivered"
  # The number kept, said before the summary; a new folder kept none.
  [ "$(tail -n 2 "$out/printer.log" | head -n 1)" = \
    "flow folder '$out/flow' keeps sequence number $n: a resume starts after it" ] ||
    fail "no line with the number kept before the summary: $(cat "$out/printer.log")"
  grep -qxF "flow folder '$out/flow' keeps no sequence number: a resume starts from the beginning of the stream" \
    "$out/printer.log" || fail "no line with the number kept at the start"
}

# The volumes of the IF2612 lines of a printer's log, one a line.
volumes() { sed -n 's/^IF2612 .* vol \([0-9]*\) .*/\1/p' "$1"; }

# A run stopped after some updates, then a resume from its flow folder: the
# printer says at the start the number the first run kept, and the market
# goes on where the first run left it (volumes keep rising), as a resume
# should look, rather than starting over.
resume_shows_where_it_takes_up() {
  local out=$work/runs/resume
  mkdir -p "$out"
  start_sim "$out/front.log" "$front_sim" --port 0 --products IF2612 --rate 20 --duration 60
  start_example "$out/first.log" "$tcp" "$sim_addr" demo demo IF2612 restart 30 "$out/flow"
  local printer=$job_pid
  wait_line "$out/first.log" ' #20$'
  kill -TERM "$printer"
  wait "$printer" || true
  local n
  n=$(cat "$out/flow/quillmar_tcp_api.id")
  grep -qxF "flow folder '$out/flow' keeps sequence number $n: a resume starts after it" \
    "$out/first.log" || fail "first run: no line with the number kept: $(cat "$out/first.log")"
  local rc=0
  run_installed "$tcp" "$sim_addr" demo demo IF2612 resume 5 "$out/flow" >"$out/second.log" 2>&1 ||
    rc=$?
  [ $rc -eq 0 ] || fail "the resume exited $rc: $(cat "$out/second.log")"
  [ "$(grep -m 1 '^flow folder ' "$out/second.log")" = \
    "flow folder '$out/flow' keeps sequence number $n: a resume starts after it" ] ||
    fail "the resume does not say where it takes up: $(cat "$out/second.log")"
  volumes "$out/first.log" | tail -n 1 >"$out/volumes"
  volumes "$out/second.log" >>"$out/volumes"
  [ "$(wc -l <"$out/volumes")" -gt 2 ] || fail "too few updates: $(cat "$out/second.log")"
  awk 'NR > 1 && $1 <= last { bad = 1 } { last = $1 } END { exit bad }' "$out/volumes" ||
    fail "the volumes went back: first run's last, then the resume's: $(tr '\n' ' ' <"$out/volumes")"
}

# Against a front that announces no multicast group (the simulated front of
# the TCP library), the multicast example says so after the login and
# stops, instead of printing nothing for the rest of its time.
multi_without_groups() {
  local out=$work/runs/no_groups
  mkdir -p "$out"
  start_sim "$out/front.log" "$front_sim" --port 0 --duration 60
  local rc=0
  run_installed "$multi" "$sim_addr" demo demo 127. 30 >"$out/printer.log" 2>&1 || rc=$?
  [ $rc -eq 1 ] || fail "exited $rc: $(cat "$out/printer.log")"
  grep -q '^logged in as demo' "$out/printer.log" || fail "no login: $(cat "$out/printer.log")"
  grep -qxF "no depth update and no fall back to TCP 6 s after the login: the front announced no multicast group (a front for the TCP library, as quillmar_sim_front, announces none), so no data can come by multicast, and the library falls back to TCP only from groups that went silent; stopping" \
    "$out/printer.log" || fail "no line saying why nothing comes: $(cat "$out/printer.log")"
  # About 3 s to the login, 6 s more: well before the 30 s asked.
  local summary
  summary=$(tail -n 1 "$out/printer.log")
  [[ $summary =~ ^0\ depth\ updates\ in\ (9|1[0-9])\.[0-9]\ s\;\ no\ update\ came ]] ||
    fail "last line: $summary"
}
tcp_stopped_by_int() { tcp_stopped_by INT; }
tcp_stopped_by_term() { tcp_stopped_by TERM; }

# Stopped by SIGINT mid-run, the multicast example stops the API, counts
# every update it printed and ends by the signal.
multi_stopped_by_int() {
  local out=$work/runs/multi_int
  mkdir -p "$out"
  start_sim "$out/exchange.log" "$exchange_sim" --rate 20 --duration 60
  start_example "$out/printer.log" "$multi" "$sim_addr" demo demo 127. 30
  local printer=$job_pid
  local i
  for ((i = 0; i < 200; i++)); do
    [ "$(grep -cE '^(cu|al)2612 ' "$out/printer.log")" -ge 20 ] && break
    sleep 0.1
  done
  kill -INT "$printer"
  local rc=0
  wait "$printer" || rc=$?
  [ $rc -eq 130 ] || fail "stopped by SIGINT, it exited $rc"
  grep -qE '^stopping on SIGINT after [0-9]+\.[0-9] s$' "$out/printer.log" ||
    fail "no stopping line: $(cat "$out/printer.log")"
  local n
  n=$(grep -cE '^(cu|al)2612 ' "$out/printer.log")
  [ "$n" -ge 20 ] || fail "only $n updates"
  last_line_is "$out/printer.log" "$n depth updates"
}

# A stop signal that comes once the run's time is up, while the example
# stops the API and prints its summary, still ends it by that signal, or a
# script running it would go on. Held stopped over the end of its time, the
# example gets SIGTERM before it goes on.
signal_after_the_time() {
  local out=$work/runs/late
  mkdir -p "$out"
  local name printer rc
  for name in tcp multi; do
    if [ $name = tcp ]; then
      start_example "$out/$name.log" "$tcp" tcp://127.0.0.1:9 demo demo IF2612 quick 2 "$out/flow"
      wait_line "$out/$name.log" '^front '
    else
      start_example "$out/$name.log" "$multi" tcp://127.0.0.1:9 demo demo 127. 2
      wait_line "$out/$name.log" '^quillmar_multi_api '
    fi
    printer=$job_pid
    kill -STOP "$printer"
    sleep 3
    kill -TERM "$printer"
    kill -CONT "$printer"
    rc=0
    wait "$printer" || rc=$?
    [ $rc -eq 143 ] || fail "$name: SIGTERM after its time was up, it exited $rc: $(cat "$out/$name.log")"
    last_line_is "$out/$name.log" "*0 depth updates in *"
  done
}

# The front sends 20 frames at 10 a second, then nothing, and the run goes
# on for seconds after: the figure is about 10 updates/s, not the count
# over the time since the first update.
rate_while_data_came() {
  local out=$work/runs/rate
  mkdir -p "$out"
  start_sim "$out/front.log" "$front_sim" --port 0 --products IF2612 --rate 10 --frames 20 \
    --duration 60
  local rc=0
  run_installed "$tcp" "$sim_addr" demo demo IF2612 restart 9 "$out/flow" >"$out/printer.log" 2>&1 ||
    rc=$?
  [ $rc -eq 0 ] || fail "exited $rc: $(cat "$out/printer.log")"
  local summary
  summary=$(tail -n 1 "$out/printer.log")
  [[ $summary =~ ^summary:\ 20\ depth\ updates,\ ([0-9]+)\.[0-9]\ updates/s, ]] ||
    fail "last line: $summary"
  # 19 gaps of 0.1 s; a loaded machine delays frames, which bunches them.
  [ "${BASH_REMATCH[1]}" -ge 7 ] || fail "$summary: not the rate the data came at"
}

# 100 records a frame, 2 frames a second: 200 updates a second, each frame's
# records counted at its time. Over the records alone, from the first to
# the last, 600 records in 2.5 s would read 240.
rate_of_frames_of_100() {
  local out=$work/runs/rate100
  mkdir -p "$out"
  start_sim "$out/front.log" "$front_sim" --port 0 --products IF2612 --rate 2 --frames 6 \
    --records-per-frame 100 --duration 60
  local rc=0
  run_installed "$tcp" "$sim_addr" demo demo IF2612 restart 9 "$out/flow" >"$out/printer.log" 2>&1 ||
    rc=$?
  [ $rc -eq 0 ] || fail "exited $rc: $(cat "$out/printer.log")"
  local summary
  summary=$(tail -n 1 "$out/printer.log")
  [[ $summary =~ ^summary:\ 600\ depth\ updates,\ ([0-9]+)\.[0-9]\ updates/s, ]] ||
    fail "last line: $summary"
  # A loaded machine delays frames, which moves the figure either way: a
  # late first frame and bunched later ones raise it (236 seen with every
  # core busy), a late last one lowers it.
  [ "${BASH_REMATCH[1]}" -ge 150 ] && [ "${BASH_REMATCH[1]}" -le 250 ] ||
    fail "$summary: not the 200 a second the data came at"
}

# A stop signal that comes while the example ends, after its summary and
# its return from main, still ends it by that signal, as the README says.
# A preloaded library holds the end for 2 s and says when it is there.
signal_while_ending() {
  local out=$work/runs/ending
  mkdir -p "$out"
  local name printer rc i
  # A sanitizer's runtime would rather come first; here it comes second.
  local asan=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0
  for name in tcp multi; do
    rm -f "$out/$name.mark"
    # Preloaded into the example alone.
    local preload=(env SLOW_EXIT_MARK="$out/$name.mark" LD_PRELOAD="$work/slow_exit.so"
      ASAN_OPTIONS="$asan")
    if [ $name = tcp ]; then
      start_example "$out/$name.log" "${preload[@]}" "$tcp" tcp://127.0.0.1:9 demo demo IF2612 \
        quick 1 "$out/flow"
    else
      start_example "$out/$name.log" "${preload[@]}" "$multi" tcp://127.0.0.1:9 demo demo 127. 1
    fi
    printer=$job_pid
    for ((i = 0; i < 200; i++)); do
      [ -e "$out/$name.mark" ] && break
      kill -0 "$printer" 2>/dev/null || break
      sleep 0.1
    done
    [ -e "$out/$name.mark" ] || fail "$name never reached its end: $(cat "$out/$name.log")"
    kill -TERM "$printer"
    rc=0
    wait "$printer" || rc=$?
    [ $rc -eq 143 ] || fail "$name: SIGTERM while it ended, it exited $rc: $(cat "$out/$name.log")"
    last_line_is "$out/$name.log" "*0 depth updates in *"
  done
}

# A flow folder that cannot be used: the line names the folder, the cause
# and what to do, and no line of the library's objects taken down follows
# (the library logs every level until init_xlog). An id file that holds
# more than a number is read all the same, with a WARNING naming it.
flow_folder_faults() {
  local out=$work/runs/flow_faults
  mkdir -p "$out/id_is_folder/quillmar_tcp_api.id"
  : >"$out/afile"
  local closed=tcp://127.0.0.1:9 rc
  local pass="pass another flow folder (flow_dir, the 7th argument)"
  flow_refused() {
    local dir=$1 expected=$2
    rc=0
    run_installed "$tcp" $closed demo demo IF2612 quick 1 "$dir" >"$out/run.out" 2>"$out/run.err" ||
      rc=$?
    [ $rc -eq 1 ] || fail "flow folder $dir: exited $rc"
    [ "$(head -n 1 "$out/run.err")" = "$tcp: $expected" ] ||
      fail "flow folder $dir: says '$(cat "$out/run.err")', not '$tcp: $expected'"
    ! grep -q 'requester_impl' "$out/run.out" || fail "flow folder $dir: $(cat "$out/run.out")"
  }
  flow_refused "$out/afile/sub" \
    "cannot make the flow folder '$out/afile/sub': '$out/afile' is a file, not a folder (Not a directory); $pass"
  local made
  made=$(mkdir /sys/vadro_flow_test 2>&1 | sed 's/.*: //') || true
  flow_refused /sys/vadro_flow_test \
    "cannot make the flow folder '/sys/vadro_flow_test': cannot make '/sys/vadro_flow_test' ($made); $pass"
  local failed="cannot create the API object: id_flow::id_flow open id file failed"
  flow_refused "$out/id_is_folder" \
    "$failed: '$out/id_is_folder/quillmar_tcp_api.id' is a folder, not an id file (Is a directory): remove or rename it, or use another flow folder"
  local sys_cause
  sys_cause=$( (: >/sys/quillmar_tcp_api.id) 2>&1 | sed 's/.*: //') || true
  flow_refused /sys \
    "$failed: cannot make or open '/sys/quillmar_tcp_api.id': $sys_cause; use a flow folder this user may write to"

  # A symbolic link to a folder that is not there, and one that leads back
  # to itself: said as such, with what to do.
  ln -sfn "$out/nowhere" "$out/dangling"
  flow_refused "$out/dangling" \
    "cannot make the flow folder '$out/dangling': '$out/dangling' is a symbolic link to '$out/nowhere', which does not exist: make that folder, or remove the link; $pass"
  flow_refused "$out/dangling/sub" \
    "cannot make the flow folder '$out/dangling/sub': '$out/dangling' is a symbolic link to '$out/nowhere', which does not exist: make that folder, or remove the link; $pass"
  [ ! -e "$out/nowhere" ] || fail "the link's target was made"
  ln -sfn loop "$out/loop"
  flow_refused "$out/loop" \
    "cannot make the flow folder '$out/loop': '$out/loop' is a symbolic link to 'loop' that leads back to itself (Too many levels of symbolic links): point it to a folder, or remove it; $pass"

  mkdir -p "$out/junk"
  printf '12 junk' >"$out/junk/quillmar_tcp_api.id"
  rc=0
  run_installed "$tcp" $closed demo demo IF2612 quick 1 "$out/junk" >"$out/junk.out" 2>&1 || rc=$?
  [ $rc -eq 1 ] || fail "12 junk: exited $rc"
  grep -F "id_flow::id_flow, file[$out/junk/quillmar_tcp_api.id] holds [12 junk], more than an unsigned 32-bit number: starting from 12, the number at its start" \
    "$out/junk.out" | grep -q ' WARN ' || fail "12 junk: no WARNING: $(cat "$out/junk.out")"
  # The example says what to do about it, and where a resume starts.
  grep -qxF "flow folder '$out/junk': its id file '$out/junk/quillmar_tcp_api.id' holds [12 junk], more than a sequence number: the library takes 12, the number at its start, and writes it back alone; if that is not the number meant, write the number alone in the file, or remove the file to start from the beginning" \
    "$out/junk.out" || fail "12 junk: no line saying what to do: $(cat "$out/junk.out")"
  grep -qxF "flow folder '$out/junk' keeps sequence number 12: a resume starts after it" \
    "$out/junk.out" || fail "12 junk: no line with the number kept: $(cat "$out/junk.out")"
  [ "$(cat "$out/junk/quillmar_tcp_api.id")" = 12 ] || fail "12 junk: the id file holds $(cat "$out/junk/quillmar_tcp_api.id")"
  printf 'abc' >"$out/junk/quillmar_tcp_api.id"
  rc=0
  run_installed "$tcp" $closed demo demo IF2612 quick 1 "$out/junk" >"$out/junk.out" 2>&1 || rc=$?
  [ $rc -eq 1 ] || fail "abc: exited $rc"
  grep -qxF "flow folder '$out/junk': its id file '$out/junk/quillmar_tcp_api.id' holds [abc], not a sequence number: the library starts from the beginning of the stream and writes 0 there; if that is not the number meant, write the number alone in the file, or remove the file to start from the beginning" \
    "$out/junk.out" || fail "abc: no line saying what to do: $(cat "$out/junk.out")"
}

example_runs() {
  front_sim=$1 exchange_sim=$2
  tcp=$work/example/depth_printer multi=$work/multi_example/multi_printer
  rm -rf "$work/runs"
  side_by_side short_runs one_flow_folder tcp_stopped_by_int tcp_stopped_by_term \
    multi_stopped_by_int rate_while_data_came rate_of_frames_of_100 signal_after_the_time \
    signal_while_ending flow_folder_faults resume_shows_where_it_takes_up multi_without_groups
}

# The fall back to TCP against the simulated exchange, as measured:
# a silence of 2 s is filled by retransmission and does not fall back; one
# of 4.5 s does, at the first once-a-second check 3 s after the last packet
# (3.0 to 3.1 s with the simulator's schedule; accepted here from 2.9 to
# 4.1 s, the checks' whole second, since a loaded machine runs them late).
# At 20 and 50 packets a second. The silence is taken as measured, from the
# last packet to the next: an exchange that sends again late may make a
# short one long enough.
fallback_run() {
  local rate=$1 silence=$2 out=$work/fallback/$1_$2
  mkdir -p "$out"
  start_sim "$out/exchange.log" "$exchange_sim" --rate "$rate" --silence "$silence" --duration 60
  # 3 s to the connection, 3 s to the silence, and 2 s after it.
  local seconds
  seconds=$(awk -v s="$silence" 'BEGIN { printf "%d", 3 + 3 + s + 2 + 0.999 }')
  run_installed timeout 60 "$multi" "$sim_addr" demo demo 127. "$seconds" 2>&1 |
    stamp >"$out/printer.log" || fail "the example failed: $(cat "$out/printer.log")"
  local at_silence at_over at_warn
  at_silence=$(sed -n 's/^\([0-9.]*\) silence: the groups stop .*/\1/p' "$out/exchange.log")
  at_over=$(sed -n 's/^\([0-9.]*\) silence over: .*/\1/p' "$out/exchange.log")
  at_warn=$(sed -n 's/^\([0-9.]*\) multicast silent: market data now over TCP$/\1/p' \
    "$out/printer.log")
  [ -n "$at_silence" ] && [ -n "$at_over" ] || fail "no silence: $(cat "$out/exchange.log")"
  # The first packet held back is due one gap after the last one sent.
  awk -v rate="$rate" -v silence="$silence" -v s="$at_silence" -v o="$at_over" -v w="$at_warn" '
    BEGIN {
      last = s - 1 / rate
      printf "-- rate %d, silence %s: the groups sent again %.2f s after the last packet; ", rate, silence, o - last
      if (w == "") { print "no fall back" } else { printf "fall back %.2f s after it\n", w - last }
      if (w == "") exit o - last >= 2.9
      exit w - last < 2.9 || w - last > 4.1
    }' || fail "rate $rate, silence $silence: the fall back is not where it was measured"
}
fallback_20_short() { fallback_run 20 2; }
fallback_20_long() { fallback_run 20 4.5; }
fallback_50_short() { fallback_run 50 2; }
fallback_50_long() { fallback_run 50 4.5; }

multi_fallback_timing() {
  exchange_sim=$1
  multi=$work/multi_example/multi_printer
  rm -rf "$work/fallback"
  side_by_side fallback_20_short fallback_20_long fallback_50_short fallback_50_long
}

# The README's programs, as tools/readme_programs.sh writes them, built
# through pkg-config with the build's flags and warnings as errors, then each
# run for a few seconds against its simulator: the first connection comes
# about 3 s after init, the first update soon after.
readme_tcp_run() {
  local out=$work/readme/tcp
  mkdir -p "$out"
  start_sim "$out/front.log" "$front_sim" --port 0 --products IF2612,IC2612 --rate 20 --duration 30
  local rc=0
  (cd "$out" && run_installed timeout 30 "$work/readme/readme_tcp" "$sim_addr" 7) \
    >"$out/run.log" 2>&1 || rc=$?
  cat "$out/run.log"
  [ $rc -eq 0 ] || fail "readme_tcp exited $rc"
  grep -qxF 'login: success' "$out/run.log" || fail "readme_tcp: no login"
  grep -qE '^IF2612 [0-9:]+ last -?[0-9.]+ vol [0-9]+$' "$out/run.log" || fail "readme_tcp: no IF2612 update"
  grep -qE '^IC2612 [0-9:]+ last -?[0-9.]+ vol [0-9]+$' "$out/run.log" || fail "readme_tcp: no IC2612 update"
  [ -s "$out/flow/quillmar_tcp_api.id" ] || fail "readme_tcp kept no sequence number in flow/"
}
readme_multi_run() {
  local out=$work/readme/multi
  mkdir -p "$out"
  start_sim "$out/exchange.log" "$exchange_sim" --port 0 --rate 20 --duration 30
  local rc=0
  run_installed timeout 30 "$work/readme/readme_multi" "$sim_addr" 7 >"$out/run.log" 2>&1 || rc=$?
  cat "$out/run.log"
  [ $rc -eq 0 ] || fail "readme_multi exited $rc"
  grep -qxF 'login: success' "$out/run.log" || fail "readme_multi: no login"
  grep -qE '^(cu|al)2612 last -?[0-9.]+ vol [0-9]+$' "$out/run.log" || fail "readme_multi: no update"
}

readme() {
  local src=$1 cxx=$2 cflags=$3 ldflags=$4
  front_sim=$5
  exchange_sim=$6
  rm -rf "$work/readme"
  log "the README's programs"
  local files
  files=$("$src/tools/readme_programs.sh" "$work/readme" "$src/README.md")
  echo "$files"
  local name lib pc
  for name in tcp multi; do
    [ -f "$work/readme/readme_$name.cpp" ] || fail "the README has no program readme_$name.cpp"
    lib=quillmar_${name}_api
    pc=$(PKG_CONFIG_PATH=$prefix/$(cat "$work/libdir")/pkgconfig pkg-config --cflags --libs "$lib")
    # shellcheck disable=SC2086 # the flags are lists
    quiet "$work/readme/build.log" "$cxx" -std=c++20 $cflags -Wall -Wextra -Werror -Wformat=2 \
      "$work/readme/readme_$name.cpp" $pc $ldflags -o "$work/readme/readme_$name"
  done
  side_by_side readme_tcp_run readme_multi_run
}

case $mode in
  setup) setup "${@:3}" ;;
  consumer) consumer "${@:3}" ;;
  multi) multi "${@:3}" ;;
  demo) demo "${@:3}" ;;
  multi_demo) multi_demo "${@:3}" ;;
  example_args) example_args ;;
  example_runs) example_runs "${@:3}" ;;
  multi_fallback_timing) multi_fallback_timing "${@:3}" ;;
  readme) readme "${@:3}" ;;
  *) fail "unknown mode $mode" ;;
esac
