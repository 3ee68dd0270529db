#!/bin/sh
# usage: expect-failure.sh CODE TEXT COMMAND [ARGS...]
# Passes when COMMAND exits with CODE and says TEXT on stderr; a bare non-zero exit could as well be a crash.
code=$1; text=$2; shift 2
err=$("$@" 2>&1 >/dev/null)
got=$?
if [ "$got" -ne "$code" ]; then
    echo "expected exit $code, got $got: $err"
    exit 1
fi
case "$err" in
    *"$text"*) exit 0 ;;
esac
echo "expected '$text' in: $err"
exit 1
