#!/bin/bash
# shellcheck disable=SC2016 # the stubs expand their variables when they run
# The set-up script against a fake dpkg and apt: it installs exactly the listed packages that are missing
# (native, "all" and :arm64 names alike), adds the arm64 architecture when it is absent, does nothing when
# all is there, and retries apt. Usage: setup-debian-test.sh SETUP_SCRIPT
set -u
SETUP=${1:?set-up script}
FAKE=$(mktemp -d)
trap 'rm -rf "$FAKE"' EXIT
mkdir "$FAKE/bin"
stub() { printf '#!/bin/sh\n%s\n' "$2" > "$FAKE/bin/$1"; chmod +x "$FAKE/bin/$1"; }
stub dpkg 'case $1 in
  --print-architecture) echo amd64 ;;
  --print-foreign-architectures) cat "$FAKE/foreign" ;;
  --add-architecture) echo "add-architecture $2" >> "$FAKE/log" ;;
esac'
stub dpkg-query 'cat "$FAKE/installed"'
# Fails as often as the file "failures" says, then succeeds.
stub apt-get 'echo "apt-get $*" >> "$FAKE/log"
n=$(cat "$FAKE/failures"); [ "$n" -gt 0 ] || exit 0; echo $((n - 1)) > "$FAKE/failures"; exit 100'
stub sleep 'echo "sleep $1" >> "$FAKE/log"'
stub sudo 'exec "$@"'
export FAKE PATH="$FAKE/bin:$PATH"

setup() { # $1 = installed list, $2 = foreign architectures, $3 = apt failures
  printf '%s\n' "$1" > "$FAKE/installed"; printf '%s\n' "$2" > "$FAKE/foreign"; echo "$3" > "$FAKE/failures"
  : > "$FAKE/log"
  "$SETUP" > "$FAKE/out" 2>&1
}

# The full list, as the script asks apt for it on a bare machine.
setup "" arm64 0
LIST=$(sed -n 's/^apt-get .* install -y --no-install-recommends //p' "$FAKE/log")
ALL=$(for p in $LIST; do case $p in *:*) echo "$p installed" ;; *) echo "$p:amd64 installed" ;; esac; done)
fail=0
report() { # $1 = what, $2 = 0 when it holds
  if [ "$2" = 0 ]; then echo "ok   $1"; else fail=1; echo "FAIL $1"; cat "$FAKE/log" "$FAKE/out"; fi
}
expect() { # $1 = what, $2 = the calls it should make, $3 = the status it should end with, $4 = the status
  [ "$(cat "$FAKE/log")" = "$2" ] && [ "$4" = "$3" ]
  report "$1 (status $4)" $?
  [ "$(cat "$FAKE/log")" = "$2" ] || { echo "--- expected calls:"; echo "$2"; }
}

[ "$(echo "$LIST" | wc -w)" -gt 10 ] && [[ " $LIST " == *" libhwy-dev:arm64 "* ]]
report "a bare machine gets the whole list, arm64 packages included" $?

setup "$ALL" arm64 0
expect "nothing to do when every package is installed" "" 0 $?

ONE_ALL=${ALL/googletest:amd64 /googletest:all }
setup "$ONE_ALL" arm64 0
expect "an architecture-independent package counts as installed" "" 0 $?

PARTIAL=$(echo "$ALL" | grep -v -e '^xdotool:' -e '^libgtest-dev:arm64 ' | sed 's/^sox:amd64 installed/sox:amd64 config-files/')
setup "$PARTIAL" arm64 0
expect "only the missing ones, a removed one among them" "apt-get -o Acquire::Retries=5 update
apt-get -o Acquire::Retries=5 install -y --no-install-recommends libgtest-dev:arm64 xdotool sox" 0 $?

setup "$ALL" "" 0
expect "the arm64 architecture is added when absent" "add-architecture arm64
apt-get -o Acquire::Retries=5 update
apt-get -o Acquire::Retries=5 install -y --no-install-recommends" 0 $?

setup "$(echo "$ALL" | grep -v '^xdotool:')" arm64 2
expect "apt is tried again after a failure" "apt-get -o Acquire::Retries=5 update
sleep 10
apt-get -o Acquire::Retries=5 update
sleep 20
apt-get -o Acquire::Retries=5 update
apt-get -o Acquire::Retries=5 install -y --no-install-recommends xdotool" 0 $?

setup "$(echo "$ALL" | grep -v '^xdotool:')" arm64 3
expect "three failures in a row fail the set-up" "apt-get -o Acquire::Retries=5 update
sleep 10
apt-get -o Acquire::Retries=5 update
sleep 20
apt-get -o Acquire::Retries=5 update" 1 $?
exit $fail
