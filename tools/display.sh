# shellcheck shell=bash
# Sourced by the test scripts: without a display, the tests get a private Xvfb, ended on exit.
. "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh"
if [ -z "${DISPLAY:-}" ]; then
  orvel_xvfb 1280x800x24
  trap 'kill $ORVEL_XVFB_PID 2>/dev/null' EXIT
fi
