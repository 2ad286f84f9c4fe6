#!/usr/bin/env bash
# End-to-end: a file drag right after the program has started, on a private X server without a window
# manager or a compositor. The files are already held over the spot when the start is logged; Shift is
# tapped 0.5 s after start, while the wheel is still parked off-screen, and the button is held past the
# start-up hide (2 s after start). The wheel stays open under the pointer, shows the desktop (painted
# one colour) around its disc rather than black, and the drop on JPG converts.
# Usage: startup_drag_e2e.sh PATH/TO/kov_convert PATH/TO/drag_source PATH/TO/x11_screen
set -uo pipefail
source "$(dirname "$(readlink -f "$0")")/e2e_lib.sh"
e2e_private_net "$@"
e2e_programs exe dragsrc screen -- "$@"
e2e_scratch kov-e2e-startup-drag
start_xvfb

mkdir -p "$work/in"
fixture="$work/in/photo.png"
output="$work/in/photo.jpg"
ffmpeg -loglevel error -f lavfi -i color=c=red:s=64x48 -frames:v 1 "$fixture" || { echo "FAIL: no fixture"; exit 1; }

check "drag source is up" start_drag_source "$fixture"
# Painted while a client is connected: the X server resets the root when its last client leaves.
desktop=3070a0
"$screen" root-colour "$desktop"
cx=640; cy=400  # the tap point: the wheel's centre
xdotool mousemove "$sx" "$sy"
"$exe" >"$work/out.log" 2>&1 &
app=$!
pids+=($app)
poll_interval=0.02
check "logs 'Kov Convert started'" wait_for 60 logged "Kov Convert started"
started=$EPOCHREALTIME
poll_interval=0.1
until_after_start() {  # until_after_start SECONDS: sleeps until that long after the start was seen
  sleep "$(awk -v s="$started" -v now="$EPOCHREALTIME" -v t="$1" 'BEGIN { d = s + t - now; print (d > 0 ? d : 0) }')"
}

xdotool mousedown 1
glide "$sx" "$sy" "$cx" "$cy" 10
until_after_start 0.5
tap shift
check "files entered the wheel opened right after start" wait_for 3 logged "probe: files entered"
until_after_start 2.8
wheel_at_pointer() {  # mapped, and centred on the tap point
  local info
  info="$(x_window_info 320)" || return 1
  grep -q 'Map State: IsViewable' <<<"$info" &&
    grep -q "Absolute upper-left X: *$((cx - 160))\$" <<<"$info" &&
    grep -q "Absolute upper-left Y: *$((cy - 160))\$" <<<"$info"
}
check "past the start-up hide the wheel is still open under the pointer" wheel_at_pointer
# Inside the window's outline but outside the disc: what the window painted behind its page.
rim=""
for p in "0 -152" "0 151" "-152 0" "151 0"; do
  read -r dx dy <<<"$p"
  rim+="$("$screen" pixel $((cx + dx)) $((cy + dy))) "
done
check "the desktop shows around the disc, inside the outline ($rim)" test "$rim" = "$desktop $desktop $desktop $desktop "
# A PNG's conversion ring: JPG is segment 0, straight up.
drop_on_top_segment
check "the drop on JPG is logged" wait_for 10 logged "drop: JPG on 1 file(s): [\"$fixture\"]"
check "the drop right after start converts" wait_for 60 test -s "$output"
check "the wheel is hidden after the drop" wait_for 3 wheel_hidden

echo "--- log"; cat "$log"
echo "--- drag source"; cat "$work/dragsrc.log"
echo "--- program output"; grep -v WARNING "$work/out.log"
e2e_summary
