#!/usr/bin/env bash
# End-to-end: the editor window with the real program, real tools and the real web view, under openbox
# on a private X server, driven like a user with real file drags from a GTK 3 source (Ctrl for the
# action ring) and real keys and clicks:
# - a JPEG dropped on Crop opens a focused 500 x 640 editor; dragging the crop box's corner and pressing
#   Enter queues the crop, and the cropped file appears beside the source at the size the box showed;
# - two images dropped on Add Background open it at 500 x 720; Enter saves both "... With Background.png"
#   beside their sources and the toast comes up;
# - Escape hides the editor and leaves nothing behind;
# - no editor window exists before the first drag: the program never used holds no editor's page;
# - the title bar's close button destroys the window, the program keeps running, no new editor is
#   built until files are dragged again, and the next drop shows a new one;
# - quitting from the tray removes the editor's scratch folder.
# The sources are never touched.
# Usage: editor_e2e.sh PATH/TO/kov_convert PATH/TO/drag_source
set -uo pipefail
here="$(dirname "$(readlink -f "$0")")"
source "$here/e2e_lib.sh"
e2e_private_net "$@"
e2e_programs exe dragsrc -- "$@"
e2e_scratch kov-e2e-editor
# The editor's scratch folder goes into the test's own temporary folder.
e2e_private_tmp
start_xvfb
start_openbox
start_tray_host

# Pictures in colours that are easy to find on screen: a green JPEG, a red and a blue PNG.
mkdir -p "$work/in put"
photo="$work/in put/green photo.jpg"
red="$work/in put/red.png"
blue="$work/in put/blue.png"
ffmpeg -loglevel error -f lavfi -i color=c=0x00ff00:s=400x300 -frames:v 1 -q:v 2 "$photo" &&
  ffmpeg -loglevel error -f lavfi -i color=c=0xff0000:s=240x160 -frames:v 1 "$red" &&
  ffmpeg -loglevel error -f lavfi -i color=c=0x0000ff:s=160x240 -frames:v 1 "$blue" || { echo "FAIL: no fixtures"; exit 1; }
sums="$(sha256sum "$photo" "$red" "$blue")"
sources_untouched() { [[ "$(sha256sum "$photo" "$red" "$blue")" == "$sums" ]]; }
listing() { ls "$work/in put" | sort | tr '\n' '|'; }

start_program

window_gone() { ! xwininfo -id "$1" >/dev/null 2>&1; }

cx=640; cy=400  # the tap point: the wheel's centre

sleep 1
check "no editor window before the first drag" test -z "$(editor_id)"

# ---- Crop: one JPEG; the action ring of an image is Compress, Compress for Sharing, Crop, Add
# Background, Remove Metadata, Zip, so Crop is segment 2 of 6, at 120 degrees.
check "the drag source offers the photo" start_drag_source "$photo"
check "the photo is dropped on Crop" drop_on 90 52
check "the drop on Crop is logged" wait_for 10 logged "drop: Crop on 1 file(s): [\"$photo\"]"
check "the editor window is shown" wait_for 20 editor_shown
check "the editor is 640 high for a crop" wait_for 5 editor_is_high 640
check "the editor has the focus" wait_for 5 editor_focused
check "the editor is an ordinary window" bash -c "! xprop -id $(editor_id) _NET_WM_WINDOW_TYPE | grep -q UTILITY"
check "the page shows the photo" wait_for 20 shows 0 255 0
read -r x0 y0 x1 y1 <<<"$(box_of 0 255 0)"
echo "note: the photo is shown at $x0,$y0 .. $x1,$y1"
# Drag the crop box's bottom-right handle up and left by (dx, dy) screen pixels.
dx=160; dy=120
xdotool mousemove "$x1" "$y1"
sleep 0.2
xdotool mousedown 1
glide "$x1" "$y1" $((x1 - dx)) $((y1 - dy)) 15
sleep 0.2
xdotool mouseup 1
sleep 0.3
# The view shows 400 x 300 source pixels over (x1 - x0 + 1) screen pixels.
want_w=$(python3 -c "print(round(400 - $dx * 400 / ($x1 - $x0 + 1)))")
want_h=$(python3 -c "print(round(300 - $dy * 300 / ($y1 - $y0 + 1)))")
xdotool key Return
cropped="$work/in put/green photo Cropped.jpg"
check "the crop ran as a queued job" wait_for 60 logged "batch done: Crop 1/1 None"
check "the editor is hidden after Apply" wait_for 5 editor_hidden
check "the cropped photo is beside the source" test -s "$cropped"
size="$(vipsheader -f width "$cropped" 2>/dev/null) $(vipsheader -f height "$cropped" 2>/dev/null)"
read -r got_w got_h <<<"$size"
check "the cropped photo is the box's size ($got_w x $got_h, about $want_w x $want_h)" \
  python3 -c "import sys; sys.exit(not (abs(${got_w:-0} - $want_w) <= 2 and abs(${got_h:-0} - $want_h) <= 2))"
check "the sources are untouched after the crop" sources_untouched

# ---- Add Background: two images; Crop is not offered for two, so Add Background is segment 2 of 5.
check "the drag source offers the two images" start_drag_source "$red" "$blue"
first_id="$(editor_id)"
check "the images are dropped on Add Background" drop_on 61 84
check "the drop on Add Background is logged" \
  wait_for 10 logged "drop: Add Background on 2 file(s): [\"$red\", \"$blue\"]"
check "the same editor window comes back" wait_for 20 editor_shown
check "it is the window of the crop, reused" test "$(editor_id)" = "$first_id"
check "the editor is 720 high for a background" wait_for 5 editor_is_high 720
check "the editor has the focus again" wait_for 5 editor_focused
check "the page shows the first image on its background" wait_for 20 shows 255 0 0 8
xdotool key Return
check "the toast comes up" wait_for 20 toast_shown
check "the red image is saved with its background" wait_for 20 test -s "$work/in put/red With Background.png"
check "the blue image is saved with its background" wait_for 20 test -s "$work/in put/blue With Background.png"
check "the editor is hidden after saving" wait_for 5 editor_hidden
for name in red blue; do
  check "$name With Background.png is a PNG" \
    bash -c "head -c 8 '$work/in put/$name With Background.png' | od -An -tx1 | grep -q '89 50 4e 47 0d 0a 1a 0a'"
done
# The composition frames the picture: the saved image is larger than its source.
check "the composed image is larger than its source" \
  test "$(vipsheader -f width "$work/in put/red With Background.png" 2>/dev/null)" -gt 240
check "the sources are untouched after saving" sources_untouched

# ---- Escape: nothing is written.
before="$(listing)"
check "the drag source offers the photo again" start_drag_source "$photo"
check "the photo is dropped on Crop again" drop_on 90 52
check "the editor opens for the second crop" wait_for 20 editor_shown
check "the page shows the photo again" wait_for 20 shows 0 255 0
xdotool key Escape
check "Escape hides the editor" wait_for 5 editor_hidden
sleep 1
check "nothing is written after Escape" test "$(listing)" = "$before"

# ---- the title bar's close button: the window is destroyed, the program runs on, no editor is built
# until files are dragged again, and the next drop shows a new one.
check "the photo is dropped on Crop once more" drop_on 90 52
check "the editor opens for the third crop" wait_for 20 editor_shown
check "the page shows the photo a third time" wait_for 20 shows 0 255 0
old_id="$(editor_id)"
ex="$(x_window_info 500 | awk '/Absolute upper-left X:/{print $4}')"
ey="$(x_window_info 500 | awk '/Absolute upper-left Y:/{print $4}')"
# openbox draws the close button at the right end of the title bar, just above the client area.
xdotool mousemove $((ex + 500 - 11)) $((ey - 11)) click 1
check "the close button destroys the editor window" wait_for 10 window_gone "$old_id"
check "the program keeps running" kill -0 "$app"
sleep 1
check "no editor window until the next drag" test -z "$(editor_id)"
check "the photo is dropped on Crop after the close" drop_on 90 52
check "the new editor window is shown" wait_for 20 editor_shown
check "it is a new window" test "$(editor_id)" != "$old_id"
check "the new editor shows the photo" wait_for 20 shows 0 255 0
xdotool key Escape
check "Escape hides the new editor" wait_for 5 editor_hidden
check "the sources are untouched at the end" sources_untouched
scratch="$TMPDIR/kov-editor-$app"
check "the editor's scratch folder is private to the user" test "$(stat -c %a "$scratch" 2>/dev/null)" = 700
check "no preview is left in the scratch folder" test -z "$(ls "$scratch" 2>/dev/null | grep preview)"

# ---- quit from the tray: the scratch folder goes with the program.
check "the editor's scratch folder is there before quitting" test -d "$scratch"
check "quit is chosen from the tray menu" tray_quit "$app"
wait "$app"
code=$?
check "the program ended with 0 (got $code)" test "$code" -eq 0
check "no kov-editor- folder is left ($(ls "$TMPDIR" | tr '\n' ' '))" \
  test -z "$(ls -A "$TMPDIR" | grep '^kov-editor-')"

echo "--- files"; listing; echo
echo "--- log"; cat "$log"
echo "--- program output"; grep -v WARNING "$work/out.log"
e2e_summary
