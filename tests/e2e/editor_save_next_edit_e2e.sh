#!/usr/bin/env bash
# End-to-end: a new edit while the editor saves a large picture, on a desktop without a compositor
# (openbox alone). A 6000 x 4000 photo is dropped on Add Background and saved with Enter; during the save:
# (a) another photo is dropped on Crop: the Crop opens at once and is the only edit drawn from then on,
#     the photo with its background is still written, at full size, and its toast shown, and the Crop
#     stays open after that;
# (b) Escape, then a Crop drop: the window hides at once, the Crop opens and stays open;
# (c) as (a), with the photo on a full disk: the save fails beside the Crop, the toast tells why, nothing
#     of the picture is left, and the Crop stays open (where a mount namespace of its own can be had);
# (d) as (a), then Escape on the Crop (the save goes on out of sight, in the window's page) and another
#     picture dropped on Crop: the reused window shows the new Crop from its first frame, never a frame
#     of the Crop dismissed or of the Add Background page before it, and the save is still written.
# The log tells each case.
# Usage: editor_save_next_edit_e2e.sh PATH/TO/kov_convert PATH/TO/drag_source PATH/TO/x11_screen
set -uo pipefail
here="$(dirname "$(readlink -f "$0")")"
source "$here/e2e_lib.sh"
# A mount namespace of its own, for the full disk of case (c).
if [[ -z ${KOV_E2E_PRIVATE_MOUNTS:-} ]] && unshare --mount --propagation private true 2>/dev/null; then
  KOV_E2E_PRIVATE_MOUNTS=1 exec unshare --mount --propagation private "$0" "$@"
fi
e2e_private_net "$@"
e2e_programs exe dragsrc screen -- "$@"
e2e_scratch kov-e2e-editor-save-next
e2e_private_tmp
start_xvfb 1280 800
start_openbox
"$screen" root-colour 3070a0

# A green photo with grain, so that its PNG takes real work to encode, and a magenta one to crop.
mkdir -p "$work/in"
photo="$work/in/photo.jpg"
other="$work/in/other.jpg"
third="$work/in/third.jpg"
make_grainy_photo "$photo" &&
  ffmpeg -loglevel error -f lavfi -i color=c=0xff00ff:s=800x600 -frames:v 1 -q:v 2 "$other" &&
  ffmpeg -loglevel error -f lavfi -i color=c=0xff0000:s=800x600 -frames:v 1 -q:v 2 "$third" ||
  { echo "FAIL: no fixtures"; exit 1; }
saved="$work/in/photo With Background.png"

start_program

crop_shown() { editor_shown && editor_is_high 640 && shows 255 0 255 40; }

cx=1080; cy=400  # the tap point: the wheel's centre, right of where openbox places the editor

# Drops go to the action ring of one image: Compress, Compress for Sharing, Crop, Add Background, Remove
# Metadata, Zip; Crop is segment 2 of 6 (at 120 degrees, drop_on 90 52), Add Background segment 3
# (straight down, drop_on 0 104).

# Add Background on the photo (or on PHOTO), saved with Enter once the page shows it.
start_background_save() {
  local drops
  drops=$(count "drop: Add Background on 1 file(s)")
  check "$1: the drag source offers the photo" start_drag_source "${2:-$photo}"
  check "$1: the photo is dropped on Add Background" drop_on 0 104
  check "$1: the drop is logged" wait_for 10 grown "drop: Add Background on 1 file(s)" "$drops"
  check "$1: the editor is shown" wait_for 20 editor_shown
  check "$1: the editor shows the photo on its background" wait_for 60 shows 0 255 0 40
  xdotool key Return
  save_started=$SECONDS
}

# drop_crop CASE [PHOTO]: the magenta photo (or PHOTO) dropped on Crop, the editor recorded meanwhile.
drop_crop() {
  local ex ey h file="${2:-$other}"
  ex="$(x_window_info 500 | awk '/Absolute upper-left X:/{print $4}')"
  ey="$(x_window_info 500 | awk '/Absolute upper-left Y:/{print $4}')"
  h=$((800 - ey < 720 ? 800 - ey : 720))
  rec_height=$h
  rec_started=$(date +%s%N)
  timeout -k 2 30 ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -framerate 30 -video_size "500x$h" -i "$DISPLAY+$ex,$ey" \
    -t 9 -c:v ffv1 "$work/$1.mkv" &
  rec=$!
  check "$1: the drag source offers $(basename "$file")" start_drag_source "$file"
  check "$1: $(basename "$file") is dropped on Crop" drop_on 90 52
  crop_dropped=$(date +%s%N)
  check "$1: the drop on Crop is logged" wait_for 10 logged "drop: Crop on 1 file(s): [\"$file\"]"
}

# Per frame of a case's recording: the photo's green, the other photo's magenta and the third's red, in
# pixels.
frame_counts() {
  ffmpeg -loglevel error -i "$work/$1.mkv" -f rawvideo -pix_fmt rgb24 - |
    "$screen" frames 500 "$rec_height" 00ff00:40 ff00ff:40 ff0000:40
}
# From a case's recording: the Crop is drawn within 5 s of its drop (the recording's frames are 1/30 s
# apart from its start), and once it is drawn no frame shows the Add Background page's photo again.
crop_soon_and_alone() {
  local counts first later after
  counts="$(frame_counts "$1")"
  first="$(awk '$2 > 2000 { print NR; exit }' <<<"$counts")"
  later="$(awk -v f="${first:-1000000}" 'NR > f && $1 > 2000' <<<"$counts" | wc -l)"
  after=$(((${first:-1000000} - 1) * 1000 / 30 - (crop_dropped - rec_started) / 1000000))
  echo "note: $1: $(wc -l <<<"$counts") frames; the Crop first drawn in frame ${first:-none}, ${after} ms after its drop;" \
    "$later later frames show the photo"
  [[ -n $first ]] && ((after < 5000 && later == 0))
}

# ---- (a) a Crop dropped during the save
start_background_save "(a)"
sleep 1.5
check "(a): the save is under way" test ! -e "$saved"
drop_crop "(a)"
check "(a): the Crop is shown" wait_for 20 crop_shown
wait "$rec"
check "(a): the Crop is drawn within 5 s of its drop, and is then the only edit drawn" crop_soon_and_alone "(a)"
check "(a): the photo is saved with its background" wait_for 120 test -s "$saved"
echo "note: (a): saved $((SECONDS - save_started)) s after Enter"
size="$(vipsheader -f width "$saved" 2>/dev/null)x$(vipsheader -f height "$saved" 2>/dev/null)"
check "(a): the saved picture is full size ($size)" test "$size" = 6960x4960
check "(a): its toast is shown" wait_for 20 toast_shown
check "(a): the log tells the Crop opened beside the save" logged "editor: edit 2 (Crop) opens while edit 1 is still open"
check "(a): the log tells the save ended beside the Crop" wait_for 10 logged "editor: edit 1 done, 1 image(s) saved beside a later edit"
sleep 1
check "(a): the Crop stays open after the save" crop_shown
xdotool key Escape
check "(a): Escape closes the Crop" wait_for 5 editor_hidden
check "(a): the log tells the Crop was cancelled" wait_for 5 logged "editor: edit 2 cancelled"

# ---- (b) Escape during the save, then a Crop drop
start_background_save "(b)"
sleep 1.5
escaped=$SECONDS
escape_ns=$(date +%s%N)
xdotool key Escape
check "(b): Escape hides the editor at once" wait_for 2 editor_hidden
echo "note: (b): the editor was seen hidden $((($(date +%s%N) - escape_ns) / 1000000)) ms after the Escape"
check "(b): the log tells the save was cancelled" wait_for 5 logged "editor: edit 3 cancelled"
sleep 2.7
drop_crop "(b)"
check "(b): the Crop is shown" wait_for 20 crop_shown
wait "$rec"
check "(b): the Crop is drawn within 5 s of its drop, and is then the only edit drawn" crop_soon_and_alone "(b)"
sleep 8
check "(b): the Crop stays open $((SECONDS - escaped)) s after the Escape" crop_shown
check "(b): the cancelled save wrote nothing" test ! -e "$work/in/photo With Background 2.png"
check "(b): the log has no end of the cancelled edit but its cancel" bash -c "! grep -q 'editor: edit 3 done' '$log'"

# ---- (c) a Crop dropped during a save that fails: the photo's folder is a full disk
full="$work/full"
if [[ -n ${KOV_E2E_PRIVATE_MOUNTS:-} ]] && mkdir -p "$full" && mount -t tmpfs -o size=24m kov-e2e-full "$full"; then
  cp "$photo" "$full/photo.jpg"
  # Room for the program's small writes, not for the picture.
  head -c "$(($(df -B1 --output=avail "$full" | tail -n1) - 1024 * 1024))" /dev/zero >"$full/filler" 2>/dev/null
  start_background_save "(c)" "$full/photo.jpg"
  sleep 1.5
  drop_crop "(c)"
  check "(c): the Crop is shown" wait_for 20 crop_shown
  wait "$rec"
  check "(c): the log tells the save failed beside the Crop" \
    wait_for 120 logged "editor: edit 5 failed beside a later edit after 0 of 1 image(s): "
  check "(c): a toast tells the failure" wait_for 20 toast_shown
  check "(c): nothing of the picture is left on the full disk ($(ls -A "$full" | tr '\n' ' '))" \
    test "$(ls -A "$full")" = "$(printf 'filler\nphoto.jpg')"
  sleep 1
  check "(c): the Crop stays open after the failed save" crop_shown
  grep -F "editor: edit 5 failed" "$log"
else
  echo "note: (c) skipped: no mount namespace of its own here"
fi

# ---- (d) Escape on a Crop opened beside the save, then another Crop: the window is shown again with
# the page that showed the dismissed Crop (its process runs the save), not a fresh one
if editor_shown; then
  xdotool key Escape
  check "(d): the editor is hidden first" wait_for 5 editor_hidden
fi
start_background_save "(d)"
sleep 1.5
drop_crop "(d) first Crop"
check "(d): the first Crop is shown" wait_for 20 crop_shown
wait "$rec"
xdotool key Escape
check "(d): Escape hides the first Crop" wait_for 5 editor_hidden
check "(d): the save is still under way" test ! -e "$work/in/photo With Background 2.png"
sleep 0.5
drop_crop "(d) second Crop" "$third"
third_shown() { editor_shown && editor_is_high 640 && shows 255 0 0 40; }
check "(d): the second Crop is shown" wait_for 20 third_shown
wait "$rec"
# The window's first frames are of the second Crop: no frame shows the dismissed Crop's magenta photo or
# the green photo of the Add Background page, before the second Crop is drawn or after.
counts="$(frame_counts "(d) second Crop")"
shown_red="$(awk '$3 > 2000' <<<"$counts" | wc -l)"
earlier="$(awk '$1 > 2000 || $2 > 2000' <<<"$counts" | wc -l)"
echo "note: (d): $shown_red frames show the second Crop's picture, $earlier an earlier edit's"
check "(d): the recording shows the second Crop" test "$shown_red" -gt 0
check "(d): no frame of the reused window shows an earlier edit" test "$earlier" -eq 0
check "(d): the photo is still saved with its background" wait_for 120 test -s "$work/in/photo With Background 2.png"

echo "--- log"; cat "$log"
echo "--- program output"; grep -v WARNING "$work/out.log"
e2e_summary
