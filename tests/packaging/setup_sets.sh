#!/usr/bin/env bash
# The package sets of tools/setup.sh: the demo installs only what the build
# and the example need, the test suite both sets.
#   setup_sets.sh <source dir>
set -euo pipefail
src=$1
fail() {
  echo "setup_sets: $*" >&2
  exit 1
}

build=$("$src/tools/setup.sh" --list build)
test=$("$src/tools/setup.sh" --list test)
for p in g++ cmake ninja-build libtinyxml2-dev libdpdk-dev; do
  grep -qx -- "$p" <<<"$build" || fail "the build set lacks $p"
done
for p in clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev libspdlog-dev \
  libatomic-queue-dev libconcurrentqueue-dev libevent-dev zlib1g-dev; do
  grep -qx -- "$p" <<<"$test" || fail "the test set lacks $p"
  ! grep -qx -- "$p" <<<"$build" || fail "the build set holds the test-only $p"
done
[ "$("$src/tools/setup.sh" --list)" = "$(printf '%s\n%s' "$build" "$test")" ] ||
  fail "no set named is not both sets"

# Each script asks for its sets, once.
calls() { grep -E '^[^#]*tools/setup\.sh' "$src/tools/$1" | sed 's/#.*//; s/[[:space:]]*$//'; }
[ "$(calls demo.sh)" = "tools/setup.sh build" ] || fail "demo.sh runs: $(calls demo.sh)"
[ "$(calls test.sh)" = "tools/setup.sh build test" ] || fail "test.sh runs: $(calls test.sh)"
echo "setup_sets: ok"
