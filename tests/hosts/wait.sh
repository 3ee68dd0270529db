# shellcheck shell=bash
# Sourced by the host checks. wait_until SECONDS WHAT COMMAND... runs COMMAND every 0.1 s until it succeeds;
# when SECONDS pass first it prints what it waited for and fails, so a check never runs on a half-started host.
wait_until() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$(( ${EPOCHREALTIME/./} + seconds * 1000000 ))
  until "$@"; do
    if [ "${EPOCHREALTIME/./}" -ge $deadline ]; then
      echo "FAIL timed out after $seconds s waiting for $what"
      return 1
    fi
    sleep 0.1
  done
}
