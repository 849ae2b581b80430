#!/usr/bin/env bash
# The end-to-end programs load the TCP library as an application does: each
# needs the shared library by its SONAME and holds none of the library's own
# code. The program's copy of the platform and framework (from the simulated
# front) and the library's hidden copy never bind to each other: the only
# project symbols crossing between the two are the API class's.
#
#   linkage.sh <library file> <program>...
set -euo pipefail
lib=$1
shift
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')
[ -n "$soname" ] || fail "$lib has no SONAME"
api='vadro::quillmar::quillmar_tcp_api'
# "<type> <name>" of a file's dynamic symbols of the project, demangled.
project_dynamic() { nm -D "$@" | c++filt | sed -E 's/^[0-9a-f]* *//' | grep 'vadro::' || true; }
# The names alone, without the API class's.
names_not_api() { sed 's/^[A-Za-z] //' | grep -vF "$api" || true; }
lib_exports=$(nm -D --defined-only "$lib" | c++filt | sed -E 's/^[0-9a-f]+ [A-Za-z] //')

for prog in "$@"; do
  name=$(basename "$prog")
  readelf -d "$prog" | grep -F "(NEEDED)" | grep -qF "[$soname]" ||
    fail "$name does not need $soname"

  # The library's code, linked in statically, would show its classes here.
  library_code="vadro::quillmar::(qmt_[a-z_]+|[a-z_]+_msg_impl|product_slot)::"
  own=$(nm -C --defined-only "$prog" | grep -E "$library_code|$api::(create|get_version)" || true)
  [ -z "$own" ] || fail "$name holds the library's code:
$own"

  # Exported: only the API class's vague-linkage type data, which the
  # library meets by design (typeid and dynamic_cast agree).
  exported=$(project_dynamic --defined-only "$prog" | names_not_api)
  [ -z "$exported" ] || fail "$name exports the project's symbols:
$exported"

  imported=$(project_dynamic --undefined-only "$prog")
  grep -qxF "U $api::create(char const*)" <<<"$imported" || fail "$name does not import create"
  strong=$(grep '^U ' <<<"$imported" | names_not_api)
  [ -z "$strong" ] || fail "$name needs more than the API class:
$strong"
  # Weak references (thread-local init hooks) stay null unless someone
  # defines them: the library must not.
  while IFS= read -r weak; do
    [ -n "$weak" ] || continue
    ! grep -qxF "$weak" <<<"$lib_exports" || fail "$name would bind '$weak' to the library's copy"
  done < <(grep -v '^U ' <<<"$imported" | names_not_api)
done
exit $status
