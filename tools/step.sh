# shellcheck shell=bash
# Sourced. step NAME COMMAND... runs COMMAND and reports its wall time on stderr ("== NAME: 12.3 s"), failed
# or not, so a CI log shows where the time goes. It returns COMMAND's status.
step() {
  local name=$1 start=${EPOCHREALTIME/./} rc=0 us
  shift
  "$@" || rc=$?
  us=$(( ${EPOCHREALTIME/./} - start ))
  printf '== %s: %d.%d s%s\n' "$name" $((us / 1000000)) $((us / 100000 % 10)) "$([ $rc = 0 ] || echo " (failed, status $rc)")" >&2
  return $rc
}
