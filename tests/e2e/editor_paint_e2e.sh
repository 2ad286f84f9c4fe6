#!/usr/bin/env bash
# End-to-end: what the editor window shows on a desktop without a compositor (openbox alone), recorded
# from the screen (ffmpeg x11grab, lossless). The wheel opens over the editor's place; between the tap
# and the drop the desktop is painted another colour. For a Crop, then an Add Background and a Crop
# again in the reused editor, from the first frame the editor shows on:
# - no frame shows the desktop's earlier colour over it (a picture of the desktop kept by the wheel);
# - no frame shows GTK's window background in it (an area nobody drew);
# - no frame shows the picture of the previous edit;
# - no frame shows the page laid out at the window's previous height (a blank band at the bottom);
# - no frame shows the reused editor as a blank white window (its page not drawn yet).
# Then ten Crops in a row of two pictures in turn, ended alternately with Escape and Apply, each with the
# same checks. Then another window passes over the open editor and away: the uncovered part is drawn again.
# Usage: editor_paint_e2e.sh PATH/TO/kov_convert PATH/TO/drag_source PATH/TO/x11_screen
set -uo pipefail
here="$(dirname "$(readlink -f "$0")")"
source "$here/e2e_lib.sh"
e2e_private_net "$@"
e2e_programs exe dragsrc screen -- "$@"
e2e_scratch kov-e2e-editor-paint
e2e_private_tmp
start_xvfb 1280 800
start_openbox
desktop=3070a0
"$screen" root-colour "$desktop"

mkdir -p "$work/in"
photo="$work/in/photo.jpg"
red="$work/in/red.png"
ffmpeg -loglevel error -f lavfi -i color=c=0x00ff00:s=400x300 -frames:v 1 -q:v 2 "$photo" &&
  ffmpeg -loglevel error -f lavfi -i color=c=0xff0000:s=240x160 -frames:v 1 "$red" || { echo "FAIL: no fixtures"; exit 1; }

start_program

editor_at() { x_window_info 500 | awk '/Absolute upper-left X:/{x=$4} /Absolute upper-left Y:/{y=$4} /Height:/{h=$2} END{print x, y, h}'; }

cx=640; cy=400  # the tap point: the wheel's centre, where openbox places the editor too
colours=(c08030 30a050 a03070)

# edit NAME DX DY RGB PREVIOUS: Ctrl-drags the drag source's file in, paints the desktop another colour,
# records the screen while dropping at (DX, DY) from the wheel's centre until the editor shows the
# picture of colour RGB (R G B), and checks every frame from the editor's first on; PREVIOUS is the
# colour of the previous edit's picture (RRGGBB), or nothing.
edit() {
  local name="$1" dx="$2" dy="$3" rgb="$4" previous="$5" painted old x y h rec
  painted=$(count "latency: tap → first painted frame")
  check "$name: the files entered the wheel" drag_in ctrl || return
  check "$name: the wheel is drawn" wait_for 10 grown "latency: tap → first painted frame" "$painted"
  old="$desktop"
  desktop="${colours[0]}"
  colours=("${colours[@]:1}" "$old")
  "$screen" root-colour "$desktop"
  timeout -k 2 30 ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -framerate 30 -video_size 1280x800 -i "$DISPLAY" -t 3.5 \
    -c:v ffv1 "$work/$name.mkv" &
  rec=$!
  sleep 0.5
  glide "$cx" "$cy" $((cx + dx)) $((cy + dy)) 8
  sleep 0.2
  xdotool mouseup 1
  check "$name: the editor is shown" wait_for 10 editor_shown
  check "$name: the editor shows the picture" wait_for 10 shows $rgb
  wait "$rec"
  read -r x y h <<<"$(editor_at)"
  # Per frame, in the editor's place: the earlier desktop, GTK's window background, the page's paper or
  # the view's white (the editor is there), the previous edit's picture.
  ffmpeg -loglevel error -i "$work/$name.mkv" -vf "crop=500:$h:$x:$y" -f rawvideo -pix_fmt rgb24 - |
    "$screen" frames 500 "$h" "$old:4" f6f5f4:1 fbf7f1:3 ffffff:3 "${previous:-000000}:8" >"$work/$name.counts"
  # The editor's last 80 rows (its footer), in the view's white: the page is laid out at a smaller height
  # than the window has (the reused editor grows for Add Background).
  ffmpeg -loglevel error -i "$work/$name.mkv" -vf "crop=500:80:$x:$((y + h - 80))" -f rawvideo -pix_fmt rgb24 - |
    "$screen" frames 500 80 ffffff:3 >"$work/$name.bottom"
  local summary
  summary="$(paste -d' ' "$work/$name.counts" "$work/$name.bottom" | awk -v area=$((500 * h)) -v previous="$previous" '
    !on && $3 + $4 > area / 5 { on = NR }
    on { if ($1 > desk) desk = $1; if ($2 > bg) bg = $2; if (previous != "" && $5 > prev) prev = $5 }
    on && previous != "" && $4 > area / 2 { white++ }
    $3 > area / 5 && $6 > blank { blank = $6 }
    END { printf "%d %d %d %d %d %d %d", NR, on, desk, bg, prev, blank, white }')"
  local frames first desk bg prev blank white
  read -r frames first desk bg prev blank white <<<"$summary"
  echo "note: $name: $frames frames, the editor from frame $first; at most $desk px of the earlier desktop," \
    "$bg px of window background, $prev px of the previous picture, $blank px of white in the footer;" \
    "$white frames of a blank white window"
  check "$name: the recording shows the editor come up" test "$first" -gt 1
  check "$name: no frame shows the earlier desktop over the editor" test "$desk" -eq 0
  # A few pixels of either colour can belong to the page's own drawing; a box or a picture has thousands.
  check "$name: no frame shows an undrawn box of window background" test "$bg" -le 20
  check "$name: no frame shows the previous edit's picture" test "$prev" -le 20
  # The reused editor shows its page from its first frame, not the view's white before the page draws.
  [[ -n $previous ]] && check "$name: no frame shows the reused editor blank" test "$white" -eq 0
  # Once the page is drawn (its paper over a fifth of the window), its footer reaches the window's bottom.
  check "$name: no frame shows the page shorter than the window" test "$blank" -le 4000
}

close_editor() {
  check "$1: the editor has the focus" wait_for 5 editor_focused
  xdotool key Escape
  check "$1: one Escape hides the editor" wait_for 5 editor_hidden
}

# The action ring of one image: Compress, Compress for Sharing, Crop, Add Background, Remove
# Metadata, Zip; Crop at 120 degrees, Add Background at 180.
check "the drag source offers the photo" start_drag_source "$photo"
edit crop 90 52 "0 255 0" ""
close_editor crop
check "the drag source offers the red image" start_drag_source "$red"
edit background 0 104 "255 0 0 8" 00ff00
close_editor background
check "the drag source offers the photo again" start_drag_source "$photo"
edit "crop again" 90 52 "0 255 0" ff0000

# ---- ten Crops in a row, of two pictures in turn, ended alternately with Escape and Apply: each opens in
# the reused editor (its page's process renewed in between) without a frame of the Crop before it.
close_editor "crop again"
pictures=("$red" "$photo")
rgbs=("255 0 0 8" "0 255 0")
hexes=(ff0000 00ff00)
for i in 1 2 3 4 5 6 7 8 9 10; do
  k=$((i % 2))
  check "crop $i: the drag source offers its picture" start_drag_source "${pictures[k]}"
  edit "crop $i" 90 52 "${rgbs[k]}" "${hexes[1 - k]}"
  if ((i % 2)); then
    close_editor "crop $i"
  else
    check "crop $i: the editor has the focus" wait_for 5 editor_focused
    xdotool key Return
    check "crop $i: Apply hides the editor" wait_for 5 editor_hidden
  fi
done
check "the drag source offers the photo once more" start_drag_source "$photo"
edit "crop at the end" 90 52 "0 255 0" ff0000

# ---- another window passes over the open editor and goes: the uncovered part is drawn again.
read -r x y h <<<"$(editor_at)"
"$screen" grab $((x + 20)) $((y + 40)) 460 380 "$work/before.ppm"
xdotool windowmove "$src" $((x + 60)) $((y + 80)) windowraise "$src"
sleep 0.5
"$screen" grab $((x + 20)) $((y + 40)) 460 380 "$work/covered.ppm"
check "the drag source's window lies over the editor" bash -c "! cmp -s '$work/before.ppm' '$work/covered.ppm'"
xdotool windowmove "$src" 20 20
# Drawn again when the program gets to it, which a busy machine can put off for a while.
drawn_again() {
  "$screen" grab $((x + 20)) $((y + 40)) 460 380 "$work/after.ppm" && cmp -s "$work/before.ppm" "$work/after.ppm"
}
check "the uncovered part of the editor is drawn again" wait_for 5 drawn_again

echo "--- log"; cat "$log"
echo "--- program output"; grep -v WARNING "$work/out.log"
e2e_summary
