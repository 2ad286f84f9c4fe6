#!/usr/bin/env bash
# End-to-end: cancel from the toast during a long job. A video that takes long to become WebM (VP9) is
# dragged from a GTK 3 drag source onto the WEBM segment of the wheel, with the real program and real
# tools on a private X server without a window manager. Once the toast is up and the job is writing,
# the toast's × is clicked. The batch must end as cancelled with no error, leave nothing beside the
# source (no output, no ".NAME.kovpartial" temporary), leave the source untouched, and the program
# must keep running.
# Usage: cancel_toast_e2e.sh PATH/TO/kov_convert PATH/TO/drag_source
set -uo pipefail
source "$(dirname "$(readlink -f "$0")")/e2e_lib.sh"
e2e_private_net "$@"
e2e_programs exe dragsrc -- "$@"

e2e_scratch kov-e2e-cancel
screen_w=1280
screen_h=800
start_xvfb "$screen_w" "$screen_h"

# The file to drop: an MP4 big enough that VP9 encoding it takes far longer than this case waits.
folder="$work/in put"
mkdir -p "$folder"
fixture="$folder/long clip.mp4"
ffmpeg -loglevel error -f lavfi -i testsrc2=s=1280x720:r=30:d=20 -f lavfi -i sine=f=440:d=20 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest "$fixture" || { echo "FAIL: no fixture"; exit 1; }
source_sum="$(sha256sum <"$fixture")"
only_source() { [[ $(ls -A "$folder") == "long clip.mp4" ]]; }
partial_written() { [[ -e "$folder/.long clip.webm.kovpartial" ]]; }

start_program


check "drag source is up" start_drag_source "$fixture"
cx=640; cy=400  # the wheel's centre
open_ring shift "files entered the wheel" "the page drew the wheel"
# An MP4's conversion ring: MOV, WEBM, GIF, MP3, M4A; WEBM is segment 1, 72 degrees clockwise from up.
glide "$cx" "$cy" $((cx + 99)) $((cy - 32)) 8
sleep 0.3
xdotool mouseup 1
check "the drop on WEBM is logged" wait_for 10 logged "drop: WEBM on 1 file(s): [\"$fixture\"]"
check "the wheel is hidden after the drop" wait_for 3 wheel_hidden

# The toast is up and the job is under way: its temporary is being written beside the source.
check "the toast window is shown" wait_for 15 toast_shown
check "the job has made its temporary" wait_for 15 partial_written
check "the job is still running" test "$(count "batch done: ")" -eq 0

# The toast is 376 x 80 at the bottom-right of the work area, 16 px inside (no panel here, scale 1).
info="$(x_window_info 376)"
tx="$(awk '/Absolute upper-left X:/{print $4}' <<<"$info")"
ty="$(awk '/Absolute upper-left Y:/{print $4}' <<<"$info")"
check "the toast sits 16 px inside the bottom-right corner ($tx, $ty)" \
  test "${tx:-x}" = $((screen_w - 376 - 16)) -a "${ty:-x}" = $((screen_h - 80 - 16))
# The card is 360 x 64 with an 8 px margin and 14 px side padding; the × is the last item of its row,
# centred vertically: an 18 px glyph with 4 px padding on either side, ending 22 px from the right.
bx=$((${tx:-0} + 376 - 8 - 14 - 9))
by=$((${ty:-0} + 40))
sleep 1  # the card slides in over 350 ms
xdotool mousemove "$bx" "$by"
sleep 0.3
xdotool click 1

check "the batch ends after the click" wait_for 20 logged "batch done: "
done_line="$(grep -F "batch done: " "$log" | head -n1)"
check "the batch is logged as WEBM, nothing done, no error: '$done_line'" \
  test "$done_line" = "$(grep -o '^.*batch done: ' <<<"$done_line")WEBM 0/1 None"
check "no job failure is logged" test "$(count "job failed: ")" -eq 0
check "nothing but the source is left beside it" wait_for 10 only_source
check "the source is untouched" test "$(sha256sum <"$fixture")" = "$source_sum"
check "the source saw a copy, never a move" wait_for 5 grep -qx "END 2" "$work/dragsrc.log"
check "no encoder is left running on the source" \
  wait_for 10 bash -c "! pgrep -f -- '^[^ ]*ffmpeg .*long clip\.mp4' >/dev/null"
sleep 1
check "the program is still running" kill -0 "$app"

echo "--- log"; cat "$log"
echo "--- drag source"; cat "$work/dragsrc.log"
echo "--- program output"; grep -v WARNING "$work/out.log"
e2e_summary
