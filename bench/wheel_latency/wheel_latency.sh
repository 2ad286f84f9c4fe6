#!/usr/bin/env bash
# Measures how fast the wheel answers a Shift tap in a real file drag: the program and a GTK 3 drag
# source on a private X server without a window manager, the drag driven with xdotool. Each tap reads
# back two log lines: when the files entered the wheel and when its first frame was painted.
# Prints the first tap after start on its own (the program has warmed the wheel by then), the median
# and the worst of the later ones, and how many taps got no files in time.
# --during=editor-save taps while the editor saves a large picture instead: a 6000 x 4000 photo is
# dropped on Add Background and saved with Enter, and the taps come while the page composes and encodes
# it (again for as many saves as the taps need). Under openbox, which gives the editor the focus for
# the key; all taps count alike.
# Usage: wheel_latency.sh PATH/TO/kov_convert PATH/TO/drag_source TOOLS_DIR [--taps=N]
#        [--during=editor-save] [other args ignored]
set -uo pipefail
source "$(dirname "$(readlink -f "$0")")/../../tests/e2e/e2e_lib.sh"
e2e_private_net "$@"
exe="$(readlink -f "$1")"
dragsrc="$(readlink -f "$2")"
tools="$(readlink -f "$3")"
shift 3
taps="${KOV_WHEEL_TAPS:-15}"
during=""
for arg in "$@"; do
  case "$arg" in
    --taps=*) taps="${arg#--taps=}" ;;
    --during=editor-save) during=editor-save ;;
    *) ;;  # scripts/bench hands every benchmark the same arguments; the Google Benchmark ones are not ours
  esac
done

e2e_scratch kov-bench-wheel
export KOV_TOOLS_DIR="$tools"
poll_interval=0.05
start_xvfb
[[ $during == editor-save ]] && start_openbox >/dev/null
# A tray host, so the program can be quit the way a user does: through its tray menu.
start_tray_host

mkdir -p "$work/in"
fixture="$work/in/photo.png"
ffmpeg -loglevel error -f lavfi -i color=c=red:s=64x48 -frames:v 1 "$fixture" || { echo "wheel_latency: no fixture" >&2; exit 1; }
if [[ $during == editor-save ]]; then
  # Green with grain: its PNG takes real work to encode.
  large="$work/in/large.jpg"
  ffmpeg -loglevel error -f lavfi -i "color=c=0x00ff00:s=6000x4000,noise=alls=16:allf=u" -frames:v 1 -q:v 4 "$large" ||
    { echo "wheel_latency: no large photo" >&2; exit 1; }
  saved="$work/in/large With Background.png"
fi

"$exe" >"$work/out.log" 2>&1 &
app=$!
pids+=($app)
wait_for 60 logged "Kov Convert started" || {
  echo "wheel_latency: the program did not start (another instance for this user hands over and exits)" >&2
  cat "$work/out.log" >&2; exit 1; }

wait_for 10 wheel_hidden || echo "note: the wheel was not hidden after start-up"

cx=640; cy=400  # the tap point

ends() { local n; n="$(grep -c '^END' "$work/dragsrc.log" 2>/dev/null)"; echo "${n:-0}"; }
nth_ms() {  # nth_ms TEXT N: the number before " ms" on the Nth log line holding TEXT
  grep -F -- "$1" "$log" | sed -n "${2}p" | grep -o '[0-9]* ms' | head -n1 | awk '{print $1}'
}

ENTERED="probe: files entered"
PAINTED="latency: tap → first painted frame"
entered_ms=(); painted_ms=(); first_ms=""; missed=0; unpainted=0
# measure_tap: a drag of the source's files to the tap point and a Shift tap there; the two figures
# are read back (the painted one into tap_ms, empty when none came), and the drag ends without a drop.
measure_tap() {
  local entered painted probes ended
  entered=$(count "$ENTERED"); painted=$(count "$PAINTED"); probes=$(count "probe: no file drag entered")
  ended=$(ends)
  tap_ms=""
  xdotool mousemove "$sx" "$sy"
  sleep 0.2
  xdotool mousedown 1
  glide "$sx" "$sy" "$cx" "$cy" 25
  sleep 0.2
  tap shift
  if wait_for 3 grown "$ENTERED" "$entered" || { wait_for 1 grown "probe: no file drag entered" "$probes"; false; }; then
    entered_ms+=("$(nth_ms "$ENTERED" $((entered + 1)))")
    if wait_for 15 grown "$PAINTED" "$painted"; then
      tap_ms="$(nth_ms "$PAINTED" $((painted + 1)))"
    else
      unpainted=$((unpainted + 1))
    fi
  else
    missed=$((missed + 1))
  fi
  # End the drag without a drop: Escape cancels it in the source, then let go of the button.
  sleep 0.1
  xdotool key Escape
  sleep 0.1
  xdotool mouseup 1
  wait_for 3 test "$(ends)" -gt "$ended" || echo "note: the source saw no end of its drag"
  wait_for 3 wheel_hidden || echo "note: the wheel was still shown after the drag"
  sleep 0.3
}

editor_shown() { [[ $(map_state 500) == IsViewable ]]; }
editor_hidden() { [[ $(map_state 500) == IsUnMapped ]]; }
shows_green() { [[ -n $("$(dirname "$(readlink -f "$0")")/../../tests/e2e/colour_box.py" 0 255 0 40) ]]; }
# start_save: the large photo dropped on Add Background (the action ring of one image, segment 3 of
# 6, straight down) and saved with Enter once the editor shows it; then the small one offered again.
start_save() {
  start_drag_source "$large" || return 1
  drag_in ctrl || return 1
  glide "$cx" "$cy" "$cx" $((cy + 104)) 8
  sleep 0.3
  xdotool mouseup 1
  wait_for 20 editor_shown && wait_for 60 shows_green || return 1
  wait_for 3 wheel_hidden
  xdotool key Return
  sleep 0.5
  start_drag_source "$fixture"
}

if [[ $during == editor-save ]]; then
  t=0; saves=0
  while ((t < taps)); do
    start_save || { echo "wheel_latency: the editor did not open on the large photo" >&2; break; }
    saves=$((saves + 1))
    while ((t < taps)) && [[ ! -e $saved ]]; do
      measure_tap
      t=$((t + 1))
      [[ -n $tap_ms ]] && painted_ms+=("$tap_ms")
    done
    wait_for 120 test -e "$saved" || echo "note: save $saves did not finish"
    wait_for 20 editor_hidden || echo "note: the editor was still shown after save $saves"
    rm -f "$saved"
  done
else
  start_drag_source "$fixture" || { echo "wheel_latency: no drag source" >&2; exit 1; }
  for ((t = 1; t <= taps; t++)); do
    measure_tap
    if ((t == 1)); then first_ms="$tap_ms"; elif [[ -n $tap_ms ]]; then painted_ms+=("$tap_ms"); fi
  done
fi

if [[ $during == editor-save ]]; then
  echo "wheel_latency during editor saves: $t taps in $saves saves, $missed without files in time," \
    "$unpainted without a painted frame within 15 s"
  stats "files entered after the tap" "${entered_ms[@]}"
  stats "tap to first painted frame" "${painted_ms[@]}"
else
  echo "wheel_latency: $taps taps, $missed without files in time"
  stats "files entered after the tap" "${entered_ms[@]}"
  echo "tap to first painted frame, first tap after start: ${first_ms:-no sample} ms"
  stats "tap to first painted frame, later taps" "${painted_ms[@]}"
fi

quit_through_tray
echo "wheel_latency: the program ended with code $code"
((missed < taps))
