#!/bin/sh
# expect-failure.sh COMMAND...: runs COMMAND and shows what it printed;
# passes when it exits with status 1 (a failure it reported itself).
"$@" 2>&1
test $? -eq 1
