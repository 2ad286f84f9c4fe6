#!/usr/bin/env bash
# End-to-end: a real file drag from a GTK 3 drag source onto the drop wheel, with the real program and
# real tools on a private X server without a window manager. The drag is driven with xdotool: press in
# the source, move away, tap Shift, move onto the JPG segment, release. Also: a Shift tap during a drag
# that carries no files (the probe hides the wheel again).
# Then: Escape during a drag hides the wheel with no drop; a drop in the hub or outside the ring hides
# it at once with no drop; a file drag from a Qt 5 source (qt_drag_source.py) onto JPG converts; so does
# one from a real file manager, pcmanfm.
# Usage: wheel_drop_e2e.sh PATH/TO/kov_convert PATH/TO/drag_source PATH/TO/x11_screen
set -uo pipefail
source "$(dirname "$(readlink -f "$0")")/e2e_lib.sh"
e2e_private_net "$@"
e2e_programs exe dragsrc screen -- "$@"
qtsrc="$(dirname "$(readlink -f "$0")")/qt_drag_source.py"
e2e_scratch kov-e2e-wheel
start_xvfb

# The file to drop: a small PNG in a folder whose name needs URI escaping.
mkdir -p "$work/in put"
fixture="$work/in put/my photo.png"
ffmpeg -loglevel error -f lavfi -i color=c=red:s=64x48 -frames:v 1 "$fixture" || { echo "FAIL: no fixture"; exit 1; }
source_sum="$(sha256sum <"$fixture")"

start_program

# ---- a Shift tap in a drag that carries no files: the probe finds nothing and hides.
xdotool mousemove 900 600 mousedown 1
glide 900 600 1000 650 10
sleep 0.2
tap shift
# The probe is shown for only 150 ms, too short to poll for; its log line says it opened.
check "the probe opened and hid again" wait_for 3 logged "probe: no file drag entered the wheel, hiding"
xdotool mouseup 1
check "the wheel is hidden after the probe" wait_for 3 wheel_hidden

# ---- a real file drag onto the JPG segment. Its log lines are read after the probe's, which logs painted
# frames of its own.
probe_end="$(line_of "probe: no file drag entered the wheel, hiding")"
check "drag source is up" start_drag_source "$fixture"
cx=640; cy=400  # the tap point: the wheel's centre
# The user aims once the wheel is drawn.
open_ring shift "files entered the wheel" "the page drew the wheel"
# A PNG's conversion ring: JPG, WEBP, AVIF, TIFF, BMP, PDF; JPG is segment 0, straight up.
drop_on_top_segment
output="$work/in put/my photo.jpg"
check "the batch finished" wait_for 60 logged "batch done: "
check "the output is beside the source" test -s "$output"
check "the output is a JPEG" bash -c "head -c 3 '$output' | od -An -tx1 | grep -q 'ff d8 ff'"
check "the source is untouched" test "$(sha256sum <"$fixture")" = "$source_sum"
check "the source saw a copy, never a move" wait_for 5 grep -qx "END 2" "$work/dragsrc.log"
check "the wheel is hidden after the drop" wait_for 3 wheel_hidden

# Each the first of its kind after the one before: any missing, or logged only before it, fails. The drop
# must also be the drag's first after its entry, and the entry the first after the probe.
entered_line="$(line_of "probe: files entered" "${probe_end:-0}")"
painted_line="$(line_of "latency: tap → first painted frame" "${entered_line:-0}")"
drop_line="$(line_of "drop: " "${entered_line:-0}")"
done_line="$(line_of "batch done: " "${drop_line:-0}")"
check "log lines in order: probe ($probe_end), entered ($entered_line), painted ($painted_line), drop ($drop_line), done ($done_line)" \
  test -n "$probe_end" -a -n "$entered_line" -a -n "$painted_line" -a -n "$drop_line" -a -n "$done_line" -a \
  "${painted_line:-0}" -lt "${drop_line:-0}" -a \
  "$(line_of "drop: JPG on 1 file(s): [\"$fixture\"]" "${entered_line:-0}")" = "${drop_line:-x}"
entered_ms="$(grep -o 'probe: files entered [0-9]* ms after the tap' "$log" | head -n1 | awk '{print $4}')"
check "the entry time is logged in whole milliseconds (${entered_ms:-?})" test -n "$entered_ms"

# ---- the action ring: a Ctrl tap, then the Zip segment (the last of six, at 300 degrees).
open_ring ctrl "files entered the action ring" "the page drew the action ring"
glide "$cx" "$cy" $((cx - 90)) $((cy - 52)) 8
sleep 0.3
xdotool mouseup 1
check "the drop on Zip is logged" wait_for 10 logged "drop: Zip on 1 file(s): [\"$fixture\"]"
check "the archive is beside the source" wait_for 60 test -s "$work/in put/my photo.png.zip"
check "the source is still untouched" test "$(sha256sum <"$fixture")" = "$source_sum"

# ---- the action ring again: Compress, the first segment (straight up). A tiny flat PNG may already be
# as small as it gets, so the batch either writes "my photo Compressed.png" or reports it optimized;
# either way it must finish without an error.
open_ring ctrl "files entered the action ring for Compress" "the page drew the action ring again"
drop_on_top_segment
check "the drop on Compress is logged" wait_for 10 logged "drop: Compress on 1 file(s): [\"$fixture\"]"
check "the Compress batch finished without an error" wait_for 60 logged "batch done: Compress 1/1 None"
check "the source is untouched by Compress" test "$(sha256sum <"$fixture")" = "$source_sum"
rm -f "$work/in put/my photo Compressed.png"

# ---- Escape during the drag: the wheel hides, nothing is dropped, nothing is written.
rm -f "$output" "$work/in put/my photo.png.zip"
drops=$(count "drop: ")
check "files entered for the Escape case" drag_in shift
glide "$cx" "$cy" "$cx" $((cy - 104)) 8
sleep 0.3
tap Escape
check "Escape hides the wheel during the drag" wait_for 3 wheel_hidden
xdotool mouseup 1
sleep 1
check "no drop after Escape" test "$(count "drop: ")" -eq "$drops"
check "no output after Escape" test ! -e "$output"

# ---- a drop in the hub, then one inside the window but outside the ring: hidden at once, no drop.
# At once: the ring's pixels show the desktop again right away; the window is unmapped once its page
# has settled.
ring_ref="$("$screen" pixel "$cx" $((cy - 120)))"
ring_gone() { [[ $("$screen" pixel "$cx" $((cy - 120))) == "$ring_ref" ]]; }
ring_shown() { ! ring_gone; }
for place in "hub:$cx:$((cy + 10))" "outside the ring:$((cx + 140)):$((cy + 140))"; do
  IFS=: read -r name px py <<<"$place"
  check "files entered for the drop in the $name" drag_in shift
  glide "$cx" "$cy" "$px" "$py" 8
  sleep 0.3
  check "the ring is on the screen before the drop in the $name" ring_shown
  xdotool mouseup 1
  check "a drop in the $name takes the wheel off the screen at once" wait_for 1 ring_gone
  check "a drop in the $name hides the wheel" wait_for 2 wheel_hidden
  sleep 1
  check "no drop is logged for the $name" test "$(count "drop: ")" -eq "$drops"
  check "no output after the drop in the $name" test -z "$(ls "$work/in put" | grep -v -x -F 'my photo.png')"
done

# ---- a real file drag from a Qt 5 source onto the JPG segment.
"$qtsrc" "$fixture" >"$work/qtsrc.log" 2>&1 &
pids+=($!)
check "the Qt drag source is up" wait_for 20 grep -q READY "$work/qtsrc.log"
sleep 0.3
qsrc="$(xdotool search --onlyvisible --name '^QTDRAGSRC$' 2>/dev/null | head -n1)"
# Without the Qt window the drag below would start in the GTK source and prove nothing.
X=-1; Y=-1; WIDTH=0; HEIGHT=0
[[ -n $qsrc ]] && eval "$(xdotool getwindowgeometry --shell "$qsrc")"
check "the Qt drag source window is found" test -n "$qsrc"
sx=$((X + WIDTH / 2)); sy=$((Y + HEIGHT / 2))
if [[ -n $qsrc ]]; then
  done_count=$(count "batch done: ")
  check "files from the Qt source entered the wheel" drag_in shift
  glide "$cx" "$cy" "$cx" $((cy - 104)) 8
  sleep 0.3
  xdotool mouseup 1
  check "the Qt drop on JPG is logged" wait_for 10 grown "drop: JPG on 1 file(s): [\"$fixture\"]" 1
  check "the batch of the Qt drop finished" wait_for 60 grown "batch done: " "$done_count"
  check "the Qt drop's output is a JPEG" bash -c "head -c 3 '$output' | od -An -tx1 | grep -q 'ff d8 ff'"
  check "the source is untouched after the Qt drop" test "$(sha256sum <"$fixture")" = "$source_sum"
  check "the Qt source saw a copy, never a move" wait_for 5 grep -qx "END 1" "$work/qtsrc.log"
fi

# ---- a real file drag from pcmanfm onto the JPG segment. Its folder view shows the photo's thumbnail,
# a magenta square, which is found on the screen and pressed.
folder="$work/from pcmanfm"
mkdir -p "$folder" "$HOME/.config/pcmanfm/default"
pcm_fixture="$folder/photo.png"
ffmpeg -loglevel error -f lavfi -i color=c=magenta:s=256x256 -frames:v 1 "$pcm_fixture" || { echo "FAIL: no fixture"; exit 1; }
pcm_sum="$(sha256sum <"$pcm_fixture")"
printf '[ui]\nalways_show_tabs=0\nshow_statusbar=0\n' >"$HOME/.config/pcmanfm/default/pcmanfm.conf"
check "pcmanfm is installed" command -v pcmanfm
pcmanfm --no-desktop "$folder" >"$work/pcmanfm.log" 2>&1 &
pids+=($!)
thumbnail() { "$screen" find ff00ff 0 0 1280 800 >/dev/null; }
check "pcmanfm shows the photo" wait_for 30 thumbnail
if thumbnail; then
  read -r sx sy <<<"$("$screen" find ff00ff 0 0 1280 800)"
  done_count=$(count "batch done: ")
  check "files from pcmanfm entered the wheel" drag_in shift
  glide "$cx" "$cy" "$cx" $((cy - 104)) 8
  sleep 0.3
  xdotool mouseup 1
  check "the pcmanfm drop on JPG is logged" wait_for 10 logged "drop: JPG on 1 file(s): [\"$pcm_fixture\"]"
  check "the batch of the pcmanfm drop finished" wait_for 60 grown "batch done: " "$done_count"
  check "the pcmanfm drop's output is a JPEG" bash -c "head -c 3 '$folder/photo.jpg' | od -An -tx1 | grep -q 'ff d8 ff'"
  check "the photo in pcmanfm's folder is untouched" test "$(sha256sum <"$pcm_fixture")" = "$pcm_sum"
fi

echo "--- log"; cat "$log"
echo "--- drag source"; cat "$work/dragsrc.log"
echo "--- Qt drag source"; cat "$work/qtsrc.log" 2>/dev/null
echo "--- program output"; grep -v WARNING "$work/out.log"
e2e_summary
