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
#
# The compile and link flags are the build's own: in a sanitizer build the
# library needs the sanitizer's runtime, which must come first in a program,
# so the example and the consumer are built with the same sanitizers.
set -euo pipefail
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
  # Made here: the loop below may read it before the front's shell opens it.
  : >"$out/front.log"
  "$sim" --port 0 --products IF2612,IC2612 --rate 20 --duration 30 >"$out/front.log" 2>&1 &
  local front=$!
  trap 'kill '"$front"' 2>/dev/null || true; wait '"$front"' 2>/dev/null || true' EXIT
  local port="" i
  for ((i = 0; i < 100; i++)); do
    port=$(sed -n '1s|^listening on tcp://127\.0\.0\.1:\([0-9]\+\)$|\1|p' "$out/front.log")
    [ -n "$port" ] && break
    kill -0 "$front" 2>/dev/null || fail "the front stopped: $(cat "$out/front.log")"
    sleep 0.1
  done
  [ -n "$port" ] || fail "the front printed no port: $(cat "$out/front.log")"
  log "example against tcp://127.0.0.1:$port"
  local rc=0
  # The products as a person types them: the blank is no part of IC2612.
  run_installed timeout 60 "$work/example/depth_printer" "tcp://127.0.0.1:$port" demo demo \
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
  : >"$out/exchange.log"
  "$sim" --rate 20 --duration 40 --silence 5 >"$out/exchange.log" 2>&1 &
  local exchange=$!
  trap 'kill '"$exchange"' 2>/dev/null || true; wait '"$exchange"' 2>/dev/null || true' EXIT
  local addr="" i
  for ((i = 0; i < 100; i++)); do
    addr=$(sed -n '1s|^listening on \(tcp://127\.0\.0\.1:[0-9]\+\)$|\1|p' "$out/exchange.log")
    [ -n "$addr" ] && break
    kill -0 "$exchange" 2>/dev/null || fail "the exchange stopped: $(cat "$out/exchange.log")"
    sleep 0.1
  done
  [ -n "$addr" ] || fail "the exchange printed no address: $(cat "$out/exchange.log")"
  log "multicast example against $addr"
  local rc=0
  run_installed timeout 60 "$work/multi_example/multi_printer" "$addr" demo demo 127. 22 \
    >"$out/printer.log" 2>&1 || rc=$?
  cat "$out/printer.log"
  [ $rc -eq 0 ] || fail "the example exited $rc"
  grep -qE '^cu2612 +[0-9:]+\.[0-9]{3} last [0-9.]+ ' "$out/printer.log" || fail "no cu2612 line"
  grep -qE '^al2612 +[0-9:]+\.[0-9]{3} last [0-9.]+ ' "$out/printer.log" || fail "no al2612 line"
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
  bad_argument "too many arguments: 8 given, at most 7" "$tcp" $front a b c quick 1 d e
  bad_argument "bad seconds 'abc': a whole number from 1 to 86400" \
    "$multi" $front demo demo 127. abc
  bad_argument "too many arguments: 6 given, at most 5" "$multi" $front a b c 1 d
}

case $mode in
  setup) setup "${@:3}" ;;
  consumer) consumer "${@:3}" ;;
  multi) multi "${@:3}" ;;
  demo) demo "${@:3}" ;;
  multi_demo) multi_demo "${@:3}" ;;
  example_args) example_args ;;
  *) fail "unknown mode $mode" ;;
esac
