#!/usr/bin/env bash
# End-to-end: the wheel and the toast at the desktop's scale, on a 1920 x 1080 screen under openbox
# without a compositor, one start of the real program per setting: a text scale alone (Xft.dpi 96, 144
# and 192 in the X resources), and GDK's window scale with the text scale halved (GDK_SCALE=2
# GDK_DPI_SCALE=0.5) without and with Xft.dpi 192. Web pages are drawn at the window scale times the
# text scale; each time a file is dragged in and Shift tapped at the screen's centre:
#  - the wheel window is 320 px times that scale, centred on the tap point;
#  - its page fills it: the hub at the window's centre, the disc out to its edge, the desktop in its
#    corners;
#  - the segment lit under the pointer on the way up is the one drawn at the top, and a drop there runs
#    it (JPG);
#  - the ring labels keep the wheel's scale: with Ctrl tapped (the action ring of one picture), "Compress"
#    at the top and the two lines of "Add Background" at the bottom are drawn as large, against the
#    wheel's size, as at Xft.dpi 96 (the first case), the two lines as far apart;
#  - the toast is 376 x 80 px times the scale, 16 px times the scale from the screen's corner, and its
#    card is drawn from end to end with the desktop around it.
# Usage: desktop_scale_e2e.sh PATH/TO/kov_convert PATH/TO/drag_source PATH/TO/x11_screen
set -uo pipefail
source "$(dirname "$(readlink -f "$0")")/e2e_lib.sh"
e2e_private_net "$@"
e2e_programs exe dragsrc screen -- "$@"

e2e_scratch kov-e2e-scale
# X resources set by hand stay only on a server that does not reset when its last client leaves.
start_xvfb 1920 1080 -noreset
"$screen" resources ""
start_openbox
desktop=3070a0
"$screen" root-colour "$desktop"

mkdir -p "$work/in"
fixture="$work/in/photo.png"
output="$work/in/photo.jpg"
ffmpeg -loglevel error -f lavfi -i color=c=red:s=64x48 -frames:v 1 "$fixture" || { echo "FAIL: no fixture"; exit 1; }
check "drag source is up" start_drag_source "$fixture"
cx=960; cy=540  # the screen's centre: the tap point

# "X Y W H" of the program's one viewable window (the wheel during a drag, the toast after it).
shown_window() {
  local id info
  for id in $(xdotool search --name '^Kov Convert$' 2>/dev/null); do
    info="$(xwininfo -id "$id" 2>/dev/null)" || continue
    grep -q 'Map State: IsViewable' <<<"$info" || continue
    awk '/Absolute upper-left X:/{x = $4} /Absolute upper-left Y:/{y = $4} /  Width:/{w = $2}
      /  Height:/{h = $2} END {print x, y, w, h}' <<<"$info"
    return 0
  done
  return 1
}
# within A B TOLERANCE: |A - B| <= TOLERANCE.
within() { (($1 - $2 <= $3 && $2 - $1 <= $3)); }
# sized W H WANT_W WANT_H: both within 10 %.
sized() { within "${1:-0}" "$3" $(($3 / 10)) && within "${2:-0}" "$4" $(($4 / 10)); }
# at X Y WANT_X WANT_Y TOLERANCE_X TOLERANCE_Y
at() { within "${1:-0}" "$3" "$5" && within "${2:-0}" "$4" "$6"; }
# Colours on screen: the desktop, a light one (the hub), or anything the page drew.
pixel() { "$screen" pixel "$1" "$2"; }
is_desktop() { [[ $1 == "$desktop" ]]; }
light() { local c="$1"; ((16#${c:0:2} >= 0xf0 && 16#${c:2:2} >= 0xf0 && 16#${c:4:2} >= 0xf0)); }
drawn() { [[ $1 != "$desktop" && $1 != 000000 ]]; }
all() {  # all TEST COLOUR...
  local test="$1" c
  shift
  for c in "$@"; do "$test" "$c" || return 1; done
}

# The lines of the label drawn around (X, Y), in a box of W x H: "TOP BOTTOM LEFT RIGHT" per line, from
# the top, found by the label's dark ink (antialiased edges of either shade count, the paper does not).
label_lines() { timeout 10 "$screen" bands 1c1814 90 $(($1 - $3 / 2)) $(($2 - $4 / 2)) "$3" "$4"; }
lines_in() { grep -c . <<<"$1"; }
# scaled LENGTH: LENGTH measured at Xft.dpi 96 (on a wheel of ref_side px), on this case's wheel (side px).
scaled() { ((ref_side > 0)) && echo $((($1 * side + ref_side / 2) / ref_side)) || echo 0; }
# like MEASURED REFERENCE TOLERANCE_PX: MEASURED within TOLERANCE_PX or 10 % of REFERENCE scaled.
like() {
  local want tol
  want=$(scaled "$2")
  tol=$((want / 10 > $3 ? want / 10 : $3))
  within "${1:-0}" "$want" "$tol"
}
# The first case (Xft.dpi 96) measures the labels the later ones are held to.
side=0 ref_side="" ref_word_w="" ref_word_h="" ref_pair_h="" ref_gap=""

# check_labels NAME X Y W: the action ring is open on the wheel window at X Y (W px square, the pointer
# on the hub); its top and bottom labels are measured and held to the first case's.
check_labels() {
  local name="$1" mx=$(($2 + $4 / 2)) my=$(($3 + $4 / 2)) top bottom word pair
  side="$4"
  # "Compress" one line at the top (slot 0 of 6), "Add Background" two lines at the bottom (slot 3).
  top="$(label_lines "$mx" $((my - $(s 104))) "$(s 120)" "$(s 40)")"
  bottom="$(label_lines "$mx" $((my + $(s 104))) "$(s 120)" "$(s 50)")"
  local t0 t1 l0 r0 b0 b1 c0 c1
  read -r t0 t1 l0 r0 <<<"$top"
  read -r b0 b1 _ _ <<<"$(sed -n 1p <<<"$bottom")"
  read -r c0 c1 _ _ <<<"$(sed -n 2p <<<"$bottom")"
  word="$(lines_in "$top") line(s)${t1:+, $((r0 - l0 + 1)) x $((t1 - t0 + 1)) px}"
  pair="$(lines_in "$bottom") line(s)${c1:+, $((c1 - b0 + 1)) px high, $((c0 - b1 - 1)) px apart}"
  echo "note: $name: wheel $side px; \"Compress\" $word; \"Add Background\" $pair"
  if [[ -z $ref_side ]]; then
    ref_side="$side"
    if [[ -n $t1 ]]; then ref_word_w=$((r0 - l0 + 1)) ref_word_h=$((t1 - t0 + 1)); fi
    if [[ -n $c1 ]]; then ref_pair_h=$((c1 - b0 + 1)) ref_gap=$((c0 - b1 - 1)); fi
  fi
  check "$name: \"Compress\" is one line" test "$(lines_in "$top")" -eq 1
  check "$name: \"Compress\" is as high as the wheel's scale has it ($((t1 - t0 + 1)) px, want $(scaled "${ref_word_h:-0}"))" \
    like $((t1 - t0 + 1)) "${ref_word_h:-0}" 1
  check "$name: \"Compress\" is as wide as the wheel's scale has it ($((r0 - l0 + 1)) px, want $(scaled "${ref_word_w:-0}"))" \
    like $((r0 - l0 + 1)) "${ref_word_w:-0}" 2
  check "$name: \"Add Background\" is two lines" test "$(lines_in "$bottom")" -eq 2
  check "$name: \"Add Background\" is as high as the wheel's scale has it (${c1:+$((c1 - b0 + 1))} px, want $(scaled "${ref_pair_h:-0}"))" \
    like $((${c1:-0} - ${b0:-0} + 1)) "${ref_pair_h:-0}" 1
  check "$name: the lines of \"Add Background\" are as far apart as the wheel's scale has them (${c0:+$((c0 - b1 - 1))} px, want $(scaled "${ref_gap:-0}"))" \
    like $((${c0:-0} - ${b1:-0} - 1)) "${ref_gap:-0}" 2
}

pct=100  # how large pages are drawn, in per cent
s() { echo $((($1 * pct + 50) / 100)); }  # s LENGTH: LENGTH page pixels on screen

# run_case NAME PERCENT XFT_DPI [VARIABLE=VALUE...]: the program started with those X resources and
# environment, where pages are drawn at PERCENT % (its window scale times its text scale).
run_case() {
  local name="$1" dpi="$3" v
  pct="$2"
  shift 3
  echo "---- $name: pages at $pct %"
  "$screen" resources "${dpi:+Xft.dpi:	$dpi
}"
  export HOME="$work/home-$name"
  log="$HOME/.local/state/kov-convert/kovconvert.log"
  mkdir -p "$HOME"
  wheel_width=$(s 320) toast_width=$(s 376)
  for v in "$@"; do export "$v"; done
  start_program
  for v in "$@"; do unset "${v%%=*}"; done
  rm -f "$output"

  # The action ring first, its labels measured with the pointer on the hub; the drag ends without a drop.
  open_ring ctrl "$name: files entered the action ring" "$name: the page drew the action ring"
  sleep 0.4
  local X Y W H
  read -r X Y W H <<<"$(shown_window)"
  check_labels "$name" "${X:-0}" "${Y:-0}" "${W:-0}"
  xdotool key Escape
  sleep 0.1
  xdotool mouseup 1
  check "$name: the wheel hides after the action ring's drag" wait_for 3 wheel_hidden
  sleep 0.3

  open_ring shift "$name: files entered the wheel" "$name: the page drew the wheel"
  sleep 0.4
  read -r X Y W H <<<"$(shown_window)"
  check "$name: the wheel is 320 px times the scale (${W:-?} x ${H:-?}, want $(s 320))" \
    sized "$W" "$H" "$(s 320)" "$(s 320)"
  local mx=$((X + W / 2)) my=$((Y + H / 2))
  check "$name: the wheel is centred on the tap point (at $mx, $my)" at $mx $my $cx $cy 2 2
  local hub="$(pixel $((mx - $(s 42))) "$my") $(pixel $((mx + $(s 42))) "$my") $(pixel "$mx" $((my + $(s 42))))"
  check "$name: the hub is at the window's centre ($hub)" all light $hub
  local disc="$(pixel $((mx - $(s 144))) "$my") $(pixel $((mx + $(s 144))) "$my") $(pixel "$mx" $((my + $(s 144))))"
  check "$name: the disc reaches the window's edge ($disc)" all drawn $disc
  local around="$(pixel $((mx - $(s 156))) "$my") $(pixel $((mx + $(s 156))) "$my") $(pixel $((X + 2)) $((Y + 2)))"
  around+=" $(pixel $((X + W - 3)) $((Y + H - 3)))"
  check "$name: the desktop shows around the disc ($around)" all is_desktop $around

  # Up onto the top segment: it lights up where it is drawn, and the drop there runs it.
  glide "$cx" "$cy" "$cx" $((cy - $(s 104))) 8
  sleep 0.3
  local lx ly
  read -r lx ly <<<"$("$screen" find d93c24 "$X" "$Y" "$W" "$H")"
  check "$name: the segment lit under the pointer is drawn at the top (${lx:-none} ${ly:-})" \
    at "${lx:-0}" "${ly:-0}" $cx $((cy - $(s 104))) "$(s 8)" "$(s 16)"
  xdotool mouseup 1
  check "$name: the drop there runs JPG" wait_for 10 logged 'drop: JPG on 1 file(s)'
  check "$name: the JPG is made" wait_for 60 test -s "$output"

  check "$name: the wheel hides" wait_for 3 wheel_hidden
  check "$name: the toast is shown" wait_for 10 eval "shown_window >/dev/null"
  sleep 0.5
  read -r X Y W H <<<"$(shown_window)"
  check "$name: the toast is 376 x 80 px times the scale (${W:-?} x ${H:-?}, want $(s 376) x $(s 80))" \
    sized "$W" "$H" "$(s 376)" "$(s 80)"
  check "$name: the toast is 16 px times the scale from the corner (ends at $((X + W)), $((Y + H)))" \
    at $((X + W)) $((Y + H)) $((1920 - $(s 16))) $((1080 - $(s 16))) 2 2
  local card="$(pixel $((X + $(s 14))) $((Y + H / 2))) $(pixel $((X + W - $(s 14))) $((Y + H / 2)))"
  check "$name: the card fills the toast from end to end ($card)" all drawn $card
  local corners="$(pixel $((X + 1)) $((Y + 1))) $(pixel $((X + W - 2)) $((Y + H - 2)))"
  check "$name: the desktop shows at the toast's corners ($corners)" all is_desktop $corners

  kill "$app" 2>/dev/null
  wait "$app" 2>/dev/null
  grep -q 'drop: JPG' "$log" || { echo "--- log"; cat "$log"; }
}

run_case "Xft.dpi 96" 100 96
run_case "Xft.dpi 144" 150 144
run_case "Xft.dpi 192" 200 192
run_case "GDK_SCALE=2 GDK_DPI_SCALE=0.5" 100 "" GDK_SCALE=2 GDK_DPI_SCALE=0.5
run_case "GDK_SCALE=2 GDK_DPI_SCALE=0.5 Xft.dpi 192" 200 192 GDK_SCALE=2 GDK_DPI_SCALE=0.5

e2e_summary
