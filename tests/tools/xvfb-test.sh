#!/bin/bash
# Private X servers started at the same moment each get a display of their own that answers.
# Usage: xvfb-test.sh XVFB_HELPER
set -u
# shellcheck source=../../tools/xvfb.sh
. "${1:?the helper that starts Xvfb}"
WORK=$(mktemp -d)
trap 'touch "$WORK/done"; wait; rm -rf "$WORK"' EXIT
COUNT=8
for i in $(seq $COUNT); do
  (
    orvel_xvfb 320x240x24 || exit 1
    xdpyinfo > /dev/null 2>&1 && echo "$DISPLAY" > "$WORK/display.$i"
    # Every server stays up until all have answered, so none can take a number another just left.
    until [ -e "$WORK/done" ]; do sleep 0.05; done
    kill "$ORVEL_XVFB_PID"
  ) &
done
# Each answer arrives as a file; a server that failed leaves none and the deadline ends the wait.
for _ in $(seq 300); do
  [ "$(find "$WORK" -name 'display.*' | wc -l)" = $COUNT ] && break
  sleep 0.1
done
touch "$WORK/done"
DISPLAYS=$(cat "$WORK"/display.* 2>/dev/null | sort)
LINE=${DISPLAYS//$'\n'/ }
if [ "$(echo "$DISPLAYS" | grep -c .)" = $COUNT ] && [ "$(echo "$DISPLAYS" | sort -u | grep -c .)" = $COUNT ]; then
  echo "ok   $COUNT servers started together, each on its own display: $LINE"
else
  echo "FAIL $COUNT servers started together: answering displays: $LINE"
  exit 1
fi
