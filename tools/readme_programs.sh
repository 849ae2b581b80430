#!/usr/bin/env bash
# Writes the programs of README.md into a folder, one file each: every
# fenced block right after a line "<!-- compiled: NAME.cpp -->" becomes
# <folder>/NAME.cpp. The packaging tests build and run what it writes.
#
#   tools/readme_programs.sh <folder> [readme]
# Prints the files written; fails on a mark without a ```cpp block after it,
# on a block left open, and when no mark is found.
set -euo pipefail
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: tools/readme_programs.sh <folder> [readme]" >&2; exit 2; }
out=$1
readme=${2:-$(dirname "$0")/../README.md}
mkdir -p "$out"
awk -v out="$out" '
  function bad(why) { printf "%s:%d: %s\n", FILENAME, FNR, why > "/dev/stderr"; failed = 1; exit 1 }
  /^<!-- compiled: [A-Za-z0-9_]+\.cpp -->$/ {
    if (inside) bad("a mark inside a block")
    name = $3
    fence = 1
    next
  }
  fence {
    if ($0 != "```cpp") bad("the mark of " name " is not followed by a ```cpp line")
    fence = 0
    inside = 1
    file = out "/" name
    printf "" > file
    next
  }
  inside && $0 == "```" { inside = 0; close(file); print file; n++; next }
  inside { print > file }
  END {
    if (failed) exit 1
    if (inside || fence) bad("the block of " name " is not closed")
    if (n == 0) bad("no compiled program in it")
  }
' "$readme"
