# shellcheck shell=bash
# Sourced. orvel_xvfb GEOMETRY [LOG] starts a private Xvfb and exports DISPLAY and ORVEL_XVFB_PID; the
# caller ends the server. The server picks a free display itself (-displayfd) and names it once it accepts
# clients, so parallel tests never collide on a number and nobody guesses how long start-up takes.
orvel_xvfb() {
  local geometry=$1 log=${2:-/dev/null} fd pid number=""
  # The number arrives through a pipe; if the server dies first, the read ends at once.
  exec {fd}< <(exec Xvfb -displayfd 3 -screen 0 "$geometry" -nolisten tcp 3>&1 >/dev/null 2>"$log")
  pid=$!
  read -r -t 20 -u "$fd" number || number=""
  exec {fd}<&-
  if [ -z "$number" ]; then
    echo "orvel_xvfb: Xvfb did not report a display within 20 s (log: $log)" >&2
    kill "$pid" 2>/dev/null
    return 1
  fi
  export DISPLAY=":$number" ORVEL_XVFB_PID=$pid
}
