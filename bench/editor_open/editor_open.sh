#!/usr/bin/env bash
# How soon the editor shows the dropped photo (a 4000 x 3000 JPG), measured on the screen: from the
# drop (the button's release, made by the screen watcher itself) to the first grab of the screen that
# shows the photo, and how long before that the screen showed a blank white window. Under openbox,
# without a compositor. The drop comes as a user's does: the hand moves to the segment once the wheel
# is drawn (a glide of about 0.15 s, a rest of 0.3 s), whatever the program still does for the edit
# behind the wheel; nothing waits for the editor to be ready. Each start of the program opens, in turn:
#   first    its first editor (Crop on odd starts, Add Background on even ones);
#   reused   after an Escape and a moment, the editor again for the other action;
#   closed   after the user closed it with the title bar (Alt+F4) and a moment, the first action again.
# Prints every figure, then the median per case and action.
# Usage: editor_open.sh PATH/TO/kov_convert PATH/TO/drag_source PATH/TO/x11_screen TOOLS_DIR [--starts=N]
#        [other args ignored]
set -uo pipefail
here="$(dirname "$(readlink -f "$0")")"
source "$here/../../tests/e2e/e2e_lib.sh"
e2e_private_net "$@"
exe="$(readlink -f "$1")"
dragsrc="$(readlink -f "$2")"
screen="$(readlink -f "$3")"
tools="$(readlink -f "$4")"
shift 4
starts=6
for arg in "$@"; do
  case "$arg" in
    --starts=*) starts="${arg#--starts=}" ;;
    *) ;;  # scripts/bench hands every benchmark the same arguments
  esac
done

e2e_scratch kov-bench-editor-open
export KOV_TOOLS_DIR="$tools"
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR" "$work/in"
poll_interval=0.05
start_xvfb 1280 800
start_openbox >/dev/null
"$screen" root-colour 3070a0

photo="$work/in/photo.jpg"
ffmpeg -loglevel error -f lavfi -i "color=c=0x00ff00:s=4000x3000,noise=alls=6:allf=u" -frames:v 1 -q:v 3 "$photo" ||
  { echo "editor_open: no photo" >&2; exit 1; }

editor_shown() { [[ $(map_state 500) == IsViewable ]]; }
editor_hidden() { [[ $(map_state 500) != IsViewable ]]; }
editor_focused() { [[ $(printf '0x%x' "$(xdotool getwindowfocus 2>/dev/null)") == "$(x_window_info 500 | awk '/Window id:/{print $4}')" ]]; }

cx=640; cy=400  # the tap point
declare -A offset=([crop]="90 52" [background]="0 104")  # Crop at 120 degrees, Add Background at 180

# open KIND CASE: drops the photo on KIND's segment and records how soon the editor shows it.
open() {
  local dx dy out first white
  read -r dx dy <<<"${offset[$1]}"
  drag_in ctrl || { echo "note: $2 $1: the files did not enter"; xdotool mouseup 1; return 1; }
  wait_for 10 grown "latency: tap → first painted frame" "$painted" || true
  glide "$cx" "$cy" $((cx + dx)) $((cy + dy)) 8
  sleep 0.3
  # The photo: a fifth of the editor's area; a blank window: half of it white.
  out="$("$screen" release-watch 0 0 1280 800 5000 00ff00:40:60000 ffffff:0:160000)"
  first="$(awk '$1 == "00ff00" { print $3 }' <<<"$out")"
  white="$(awk '$1 == "ffffff" { print $5 }' <<<"$out")"
  echo "$2 $1: photo after $first ms, blank white for $white ms"
  echo "$2 $1 $first $white" >>"$work/figures"
  wait_for 10 editor_shown
}

escape() {
  wait_for 5 editor_focused || echo "note: the editor does not have the focus"
  xdotool key Escape
  wait_for 5 editor_hidden || echo "note: the editor was still shown after Escape"
}

close_by_title_bar() {
  wait_for 5 editor_focused || echo "note: the editor does not have the focus"
  xdotool key alt+F4
  wait_for 5 editor_hidden || echo "note: the editor was still shown after Alt+F4"
}

start_drag_source "$photo" || { echo "editor_open: no drag source" >&2; exit 1; }
: >"$work/figures"
for ((s = 1; s <= starts; s++)); do
  rm -f "$log"
  "$exe" >"$work/out.log" 2>&1 &
  app=$!
  pids+=($app)
  wait_for 60 logged "Kov Convert started" || { echo "editor_open: the program did not start" >&2; cat "$work/out.log" >&2; exit 1; }
  wait_for 10 wheel_hidden
  sleep 8  # start-up work has settled, as when a user first reaches for a file
  if ((s % 2)); then one=crop; other=background; else one=background; other=crop; fi
  painted=$(count "latency: tap → first painted frame")
  open "$one" first
  escape
  sleep 2
  painted=$(count "latency: tap → first painted frame")
  open "$other" reused
  close_by_title_bar
  sleep 2
  painted=$(count "latency: tap → first painted frame")
  open "$one" closed
  escape
  kill "$app"; wait "$app" 2>/dev/null
done

# median COLUMN CASE KIND: the median and the worst of that column over the samples of one case.
median() {
  awk -v c="$2" -v k="$3" -v col="$1" '$1 == c && $2 == k && $3 >= 0 { print $col }' "$work/figures" | sort -n |
    awk '{ v[NR] = $1 } END { if (NR) printf "%5.0f ms (worst %5.0f)", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2, v[NR] }'
}
echo "--- medians (ms after the drop)"
for case in first reused closed; do
  for kind in crop background; do
    n=$(awk -v c="$case" -v k="$kind" '$1 == c && $2 == k && $3 >= 0' "$work/figures" | wc -l)
    printf '%-7s %-10s photo %s, blank white %s, %d samples\n' "$case" "$kind" "$(median 3 "$case" "$kind")" \
      "$(median 4 "$case" "$kind")" "$n"
  done
done
