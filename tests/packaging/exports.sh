#!/usr/bin/env bash
# The shared library as the dynamic linker sees it: named by its major
# version, exporting the API class and nothing else, and needing no shared
# object beyond the C and C++ runtimes, TinyXML-2 (its package ships no
# static archive) and a sanitizer's runtime in such builds.
#
#   exports.sh <library file> <expected SONAME> [<class> <create signature>]
#   (the TCP library's class by default)
set -euo pipefail
lib=$1
soname=$2
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

dynamic=$(readelf -d "$lib")
actual=$(sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p' <<<"$dynamic")
[ "$actual" = "$soname" ] || fail "SONAME is '$actual', expected '$soname'"

while read -r needed; do
  case $needed in
    libstdc++.so.6 | libm.so.6 | libgcc_s.so.1 | libc.so.6 | ld-linux-x86-64.so.2) ;;
    libasan.so.* | libubsan.so.* | libtsan.so.*) ;;
    libtinyxml2.so.*) ;;
    *) fail "needs $needed at run time" ;;
  esac
done < <(sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' <<<"$dynamic")

# Every defined dynamic symbol, demangled: "<type> <name>".
exported=$(nm -D --defined-only "$lib" | awk '{ $1 = ""; print substr($0, 2) }' | c++filt)
class=${3:-vadro::quillmar::quillmar_tcp_api}
create=${4:-create(char const*)}
allowed=(
  "T $class::$create"
  "T $class::get_version()"
  # The class is polymorphic and exported: its vtable and RTTI carry its
  # visibility, so a dynamic_cast or typeid in the application meets the
  # library's copy.
  "V vtable for $class"
  "V typeinfo for $class"
  "V typeinfo name for $class"
)
required=("T $class::$create" "T $class::get_version()")

while IFS= read -r sym; do
  [ -n "$sym" ] || continue
  ok=""
  for a in "${allowed[@]}"; do
    [ "$sym" = "$a" ] && ok=yes
  done
  [ -n "$ok" ] || fail "exports '$sym'"
done <<<"$exported"
for r in "${required[@]}"; do
  grep -qxF "$r" <<<"$exported" || fail "does not export '$r'"
done

if [ $status -ne 0 ]; then
  echo "exported symbols of $lib:" >&2
  echo "$exported" >&2
fi
exit $status
