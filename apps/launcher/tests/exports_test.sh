#!/usr/bin/env bash
# A program that runs the web view must not lend its own code to it.
# WebKit and JavaScriptCore are built without RTTI and carry their own copies
# of the standard library's template functions; where the program exports a
# function of the same name, the dynamic linker binds their calls to the
# program's copy, and the sanitizers' checks in that copy then fail on their
# objects (a vptr report at exit, now and then).
# usage: exports_test.sh NM PROGRAMS... -- LIBRARIES...
set -euo pipefail
nm=$1
shift
programs=()
while [[ $1 != -- ]]; do
  programs+=("$1")
  shift
done
shift

defined_by_libraries=$(for library; do "$nm" -D --defined-only "$library"; done | awk '{ print $3 }' | sort -u)
status=0
for program in "${programs[@]}"; do
  functions=$("$nm" -D --defined-only "$program" | awk '$2 ~ /^[TWi]$/ { print $3 }' | sort -u)
  shared=$(comm -12 <(echo "$functions") <(echo "$defined_by_libraries"))
  if [[ -n $shared ]]; then
    echo "$program exports functions that the web view's libraries would call in place of their own:"
    echo "$shared" | c++filt | sed 's/^/  /'
    status=1
  fi
done
exit $status
