#!/usr/bin/env bash
# Measures how fast the toast answers a drop: the program and a GTK 3 drag source on a private X server
# without a window manager, a small PNG dragged with xdotool onto the wheel's JPG segment, and the button
# let go by the screen tool, which then follows the screen: when the toast's window is mapped, when its
# first frame shows on the screen (its area first differs from the desktop there), and when the wheel's
# window is unmapped, all counted from the release. Prints the median and worst of each.
# --compositor runs a compositor (xcompmgr) on the server, where see-through windows are drawn as such.
# Usage: toast_latency.sh PATH/TO/kov_convert PATH/TO/drag_source PATH/TO/x11_screen TOOLS_DIR
#        [--drops=N] [--compositor] [other args ignored]
set -uo pipefail
source "$(dirname "$(readlink -f "$0")")/../../tests/e2e/e2e_lib.sh"
e2e_private_net "$@"
exe="$(readlink -f "$1")"
dragsrc="$(readlink -f "$2")"
screen="$(readlink -f "$3")"
tools="$(readlink -f "$4")"
shift 4
drops="${KOV_TOAST_DROPS:-10}"
compositor=""
for arg in "$@"; do
  case "$arg" in
    --drops=*) drops="${arg#--drops=}" ;;
    --compositor) compositor=1 ;;
    *) ;;  # scripts/bench hands every benchmark the same arguments
  esac
done

e2e_scratch kov-bench-toast
export KOV_TOOLS_DIR="$tools"
poll_interval=0.05
start_xvfb
# A desktop colour far from the card's paper, so that its faintest first frame differs from it.
"$screen" root-colour 203040
if [[ -n $compositor ]]; then
  xcompmgr >/dev/null 2>&1 &
  pids+=($!)
  sleep 0.5
fi
start_tray_host

mkdir -p "$work/in"
fixture="$work/in/photo.png"
output="$work/in/photo.jpg"
ffmpeg -loglevel error -f lavfi -i color=c=red:s=64x48 -frames:v 1 "$fixture" || { echo "toast_latency: no fixture" >&2; exit 1; }

"$exe" >"$work/out.log" 2>&1 &
app=$!
pids+=($app)
wait_for 60 logged "Kov Convert started" || {
  echo "toast_latency: the program did not start" >&2; cat "$work/out.log" >&2; exit 1; }
wait_for 10 wheel_hidden || echo "note: the wheel was not hidden after start-up"
start_drag_source "$fixture" || { echo "toast_latency: no drag source" >&2; exit 1; }

cx=640; cy=400  # the tap point
mapped_ms=(); drawn_ms=(); wheel_ms=(); undrawn=0
for ((d = 1; d <= drops; d++)); do
  done_count=$(count "batch done: ")
  painted=$(count "latency: tap → first painted frame")
  drag_in shift || { echo "note: drop $d: the files did not enter the wheel"; xdotool mouseup 1; continue; }
  wait_for 10 grown "latency: tap → first painted frame" "$painted" || echo "note: drop $d: the wheel was not drawn"
  # A PNG's conversion ring: JPG is segment 0, straight up.
  glide "$cx" "$cy" "$cx" $((cy - 104)) 8
  sleep 0.3
  seen="$("$screen" release 376 80 1500)"
  m="$(awk '$1 == "mapped" {print $2}' <<<"$seen")"
  t="$(awk '$1 == "drawn" {print $2}' <<<"$seen")"
  u="$(awk '$1 == "unmapped" && $2 == "320x320" {print $3; exit}' <<<"$seen")"
  [[ -n $m ]] && mapped_ms+=("$m")
  if [[ -n $t ]]; then drawn_ms+=("$t"); else undrawn=$((undrawn + 1)); fi
  [[ -n $u ]] && wheel_ms+=("$u")
  echo "drop $d: toast mapped ${m:-never}, drawn ${t:-never}, wheel unmapped ${u:-later} (ms after the release)"
  wait_for 30 grown "batch done: " "$done_count" || echo "note: drop $d: the batch did not finish"
  wait_for 10 toast_hidden || echo "note: drop $d: the toast was still shown"
  wait_for 3 wheel_hidden || echo "note: drop $d: the wheel was still shown"
  rm -f "$output"
  sleep 0.3
done

echo "toast_latency${compositor:+ with a compositor}: $drops drops, $undrawn without a toast frame within 1.5 s"
stats "release to the toast's window mapped" "${mapped_ms[@]}"
stats "release to the toast's first frame" "${drawn_ms[@]}"
stats "release to the wheel's window unmapped" "${wheel_ms[@]}"

quit_through_tray
echo "toast_latency: the program ended with code $code"
((undrawn < drops))
