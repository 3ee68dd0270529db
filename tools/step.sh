# shellcheck shell=bash
# Sourced. step NAME COMMAND... runs COMMAND and reports its wall time and the CPU time (user+sys) of
# what it ran on stderr ("== NAME: 12.3 s, cpu 20.1 s"), failed or not, so a CI log shows where the time
# goes; on a shared machine the CPU time is the steadier figure. It returns COMMAND's status.
step() {
  local name=$1 start=${EPOCHREALTIME/./} rc=0 us cpu0 cpu tenths
  shift
  # User and system time of the waited-for children, fields 16 and 17 of /proc/PID/stat, in clock ticks.
  read -r -a cpu0 < "/proc/$BASHPID/stat" || cpu0=()
  "$@" || rc=$?
  us=$(( ${EPOCHREALTIME/./} - start ))
  read -r -a cpu < "/proc/$BASHPID/stat" || cpu=()
  tenths=$(( ${#cpu[@]} > 16 && ${#cpu0[@]} > 16 ? (cpu[15] + cpu[16] - cpu0[15] - cpu0[16]) * 10 / $(getconf CLK_TCK) : 0 ))
  printf '== %s: %d.%d s, cpu %d.%d s%s\n' "$name" $((us / 1000000)) $((us / 100000 % 10)) $((tenths / 10)) $((tenths % 10)) \
    "$([ $rc = 0 ] || echo " (failed, status $rc)")" >&2
  return $rc
}
