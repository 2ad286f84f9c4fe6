#!/usr/bin/env bash
# End-to-end: private X servers started at the same moment, each from a network namespace of its own as the
# end-to-end scripts run, get a display number each, hold that display's lock file, and are the server that
# a client outside their namespace reaches through the display's socket file. Each marks its root window
# with its own name, read back from outside while all of them run.
# Usage: private_displays_e2e.sh
set -uo pipefail
here="$(dirname "$(readlink -f "$0")")"
source "$here/e2e_lib.sh"
work="$(mktemp -d /tmp/kov-e2e-displays.XXXXXX)"
pids=()
# The servers are ended through the pids they noted; their holders just sleep.
ended() {
  local f n pid
  for f in "$work"/server.*; do [[ -s $f ]] && read -r n pid <"$f" && kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap ended EXIT

servers=4
for ((i = 1; i <= servers; i++)); do
  # Each: a server, its root marked, its number and pid noted, then held until the test ends.
  unshare --net bash -c '
    source "$1/private_xvfb.sh"
    start_private_xvfb -screen 0 320x240x24 -noreset || exit 1  # the mark outlives its client
    DISPLAY=$xvfb_display timeout 5 xprop -root -f KOV_MARK 8s -set KOV_MARK "server-$2" || { kill $xvfb_pid; exit 1; }
    echo "${xvfb_display#:} $xvfb_pid" >"$3.tmp" && mv "$3.tmp" "$3"
    exec sleep 60
  ' private-display "$here" "$i" "$work/server.$i" &
  pids+=($!)
done

all_up() { for ((i = 1; i <= servers; i++)); do [[ -s $work/server.$i ]] || return 1; done; }
check "every server came up" wait_for 30 all_up

numbers=()
for ((i = 1; i <= servers; i++)); do
  read -r n pid <"$work/server.$i" 2>/dev/null || continue
  numbers+=("$n")
  check "server $i holds the lock of display :$n" test "$(tr -dc 0-9 2>/dev/null <"/tmp/.X$n-lock")" = "$pid"
  mark="$(DISPLAY=":$n" xprop -root KOV_MARK 2>/dev/null)"
  check "display :$n's socket file reaches server $i ($mark)" test "$mark" = "KOV_MARK(STRING) = \"server-$i\""
done
check "each has a number of its own (${numbers[*]})" \
  test "$(printf '%s\n' "${numbers[@]}" | sort -u | wc -l)" -eq "$servers"
e2e_summary
