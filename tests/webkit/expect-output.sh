#!/bin/sh
# expect-output.sh EXPECTED COMMAND...: runs COMMAND; passes when its
# standard output equals the file EXPECTED line for line and it exits 0.
expected=$1
shift
out=$("$@")
rc=$?
printf '%s\n' "$out" | diff -u "$expected" - && exit "$rc"
