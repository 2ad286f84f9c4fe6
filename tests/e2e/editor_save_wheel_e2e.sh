#!/usr/bin/env bash
# End-to-end: the wheel while the editor saves a large picture, on a desktop without a compositor
# (openbox alone), recorded from the screen. A 6000 x 4000 photo is dropped on Add Background and saved
# with Enter; while the page composes and encodes it, a PNG is dragged in with a Shift tap:
# - the wheel shows the conversion ring of this drag: no frame shows the action ring of the drop
#   before (its Add Background segment, at the bottom, in the accent colour);
# - a drop on the top segment, JPG, writes the JPG;
# - the photo is still saved with its background, at full size.
# Usage: editor_save_wheel_e2e.sh PATH/TO/kov_convert PATH/TO/drag_source PATH/TO/x11_screen
set -uo pipefail
here="$(dirname "$(readlink -f "$0")")"
source "$here/e2e_lib.sh"
e2e_private_net "$@"
e2e_programs exe dragsrc screen -- "$@"
e2e_scratch kov-e2e-editor-save-wheel
e2e_private_tmp
start_xvfb 1280 800
start_openbox
"$screen" root-colour 3070a0

# A green photo with grain, so that its PNG takes real work to encode, and a small PNG to convert.
mkdir -p "$work/in"
photo="$work/in/photo.jpg"
small="$work/in/small.png"
make_grainy_photo "$photo" &&
  ffmpeg -loglevel error -f lavfi -i color=c=0x808080:s=64x48 -frames:v 1 "$small" || { echo "FAIL: no fixtures"; exit 1; }
saved="$work/in/photo With Background.png"

start_program


cx=1080; cy=400  # the tap point: the wheel's centre, right of where openbox places the editor

# ---- the photo on Add Background: of the action ring of one image (Compress, Compress for Sharing,
# Crop, Add Background, Remove Metadata, Zip), segment 3 of 6, straight down.
check "the drag source offers the photo" start_drag_source "$photo"
open_ring ctrl "the photo entered the action ring" "the action ring is drawn"
glide "$cx" "$cy" "$cx" $((cy + 104)) 8
sleep 0.3
xdotool mouseup 1
check "the drop on Add Background is logged" wait_for 10 logged "drop: Add Background on 1 file(s)"
check "the editor is shown" wait_for 20 editor_shown
check "the editor has the focus" wait_for 5 editor_focused
check "the editor shows the photo on its background" wait_for 60 shows 0 255 0 40
check "the wheel is hidden" wait_for 5 wheel_hidden
xdotool key Return
sleep 0.5

# ---- during the save: a PNG dragged in with a Shift tap and dropped on JPG, the wheel recorded from
# just before the tap until after the drop.
check "the drag source offers the PNG" start_drag_source "$small"
timeout -k 2 30 ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -framerate 60 -video_size 320x320 \
  -i "$DISPLAY+$((cx - 160)),$((cy - 160))" -t 4 -c:v ffv1 "$work/wheel.mkv" &
rec=$!
sleep 0.3
check "the PNG entered the wheel" drag_in shift
check "the photo was not saved yet when the files entered (the save was under way)" test ! -e "$saved"
sleep 0.4
glide "$cx" "$cy" "$cx" $((cy - 104)) 8
sleep 0.5
xdotool mouseup 1
check "the drop on JPG is logged" wait_for 20 logged "drop: JPG on 1 file(s): [\"$small\"]"
wait "$rec"

# Per frame, the accent colour (a hovered segment, full or fading) at the bottom segment's label and
# at the top one's, 40 x 40 pixels each; a few pixels can belong to what lies under the wheel, a
# drawn segment has over a thousand.
accent() {  # accent Y: the per-frame counts for the box centred 104 px below (Y > 0) or above the centre
  ffmpeg -loglevel error -i "$work/wheel.mkv" -vf "crop=40:40:140:$((160 + $1 - 20))" -f rawvideo -pix_fmt rgb24 - |
    "$screen" frames 40 40 d93c24:100
}
bottom_most="$(accent 104 | sort -n | tail -n1)"
top_most="$(accent -104 | sort -n | tail -n1)"
frames="$(accent 104 | wc -l)"
echo "note: $frames frames; at most ${bottom_most:-?} px of accent at the bottom segment, ${top_most:-?} at the top"
check "the recording has frames" test "$frames" -gt 30
check "no frame shows the action ring of the drop before" test "${bottom_most:-1000}" -le 100
check "the wheel of this drag shows JPG hovered" test "${top_most:-0}" -gt 200

check "the JPG is written" wait_for 60 test -s "$work/in/small.jpg"
check "the JPG is a JPEG" bash -c "head -c 3 '$work/in/small.jpg' | od -An -tx1 | grep -q 'ff d8 ff'"
check "the photo is saved with its background" wait_for 120 test -s "$saved"
check "the editor is hidden after saving" wait_for 20 editor_hidden
# A margin of 8 % of the longer side on every side: 6000 + 2 x 480 by 4000 + 2 x 480.
size="$(vipsheader -f width "$saved" 2>/dev/null)x$(vipsheader -f height "$saved" 2>/dev/null)"
check "the saved picture is full size ($size)" test "$size" = 6960x4960

echo "--- log"; cat "$log"
echo "--- program output"; grep -v WARNING "$work/out.log"
e2e_summary
