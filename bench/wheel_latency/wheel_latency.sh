#!/usr/bin/env bash
# Measures how fast the wheel answers a Shift tap in a real file drag: the program and a GTK 3 drag
# source on a private X server without a window manager, the drag driven with xdotool. Each tap reads
# back two log lines: when the files entered the wheel and when its first frame was painted.
# Prints the first tap after start on its own (the program has warmed the wheel by then), the median
# and the worst of the later ones, and how many taps got no files in time.
# Usage: wheel_latency.sh PATH/TO/kov_convert PATH/TO/drag_source TOOLS_DIR [--taps=N] [other args ignored]
set -uo pipefail
source "$(dirname "$(readlink -f "$0")")/../../tests/e2e/e2e_lib.sh"
e2e_private_net "$@"
exe="$(readlink -f "$1")"
dragsrc="$(readlink -f "$2")"
tools="$(readlink -f "$3")"
shift 3
taps="${KOV_WHEEL_TAPS:-15}"
for arg in "$@"; do
  case "$arg" in
    --taps=*) taps="${arg#--taps=}" ;;
    *) ;;  # scripts/bench hands every benchmark the same arguments; the Google Benchmark ones are not ours
  esac
done

e2e_scratch kov-bench-wheel
export KOV_TOOLS_DIR="$tools"
poll_interval=0.05
start_xvfb
# A tray host, so the program can be quit the way a user does: through its tray menu.
start_tray_host

mkdir -p "$work/in"
fixture="$work/in/photo.png"
ffmpeg -loglevel error -f lavfi -i color=c=red:s=64x48 -frames:v 1 "$fixture" || { echo "wheel_latency: no fixture" >&2; exit 1; }

"$exe" >"$work/out.log" 2>&1 &
app=$!
pids+=($app)
wait_for 60 logged "Kov Convert started" || {
  echo "wheel_latency: the program did not start (another instance for this user hands over and exits)" >&2
  cat "$work/out.log" >&2; exit 1; }

wait_for 10 wheel_hidden || echo "note: the wheel was not hidden after start-up"

"$dragsrc" "$fixture" >"$work/dragsrc.log" 2>&1 &
pids+=($!)
source_ready() { grep -q READY "$work/dragsrc.log" 2>/dev/null; }  # the log may not exist yet
wait_for 20 source_ready || { echo "wheel_latency: no drag source" >&2; exit 1; }
sleep 0.3
src="$(xdotool search --onlyvisible --name '^DRAGSRC$' 2>/dev/null | head -n1)"
eval "$(xdotool getwindowgeometry --shell "$src")"
sx=$((X + WIDTH / 2)); sy=$((Y + HEIGHT / 2))
cx=640; cy=400  # the tap point

ends() { local n; n="$(grep -c '^END' "$work/dragsrc.log" 2>/dev/null)"; echo "${n:-0}"; }
nth_ms() {  # nth_ms TEXT N: the number before " ms" on the Nth log line holding TEXT
  grep -F -- "$1" "$log" | sed -n "${2}p" | grep -o '[0-9]* ms' | head -n1 | awk '{print $1}'
}

ENTERED="probe: files entered"
PAINTED="latency: tap → first painted frame"
entered_ms=(); painted_ms=(); first_ms=""; missed=0
for ((t = 1; t <= taps; t++)); do
  entered=$(count "$ENTERED"); painted=$(count "$PAINTED"); probes=$(count "probe: no file drag entered")
  ended=$(ends)
  xdotool mousemove "$sx" "$sy"
  sleep 0.2
  xdotool mousedown 1
  glide "$sx" "$sy" "$cx" "$cy" 25
  sleep 0.2
  tap shift
  if wait_for 3 grown "$ENTERED" "$entered" || { wait_for 1 grown "probe: no file drag entered" "$probes"; false; }; then
    entered_ms+=("$(nth_ms "$ENTERED" $((entered + 1)))")
    if wait_for 5 grown "$PAINTED" "$painted"; then
      ms="$(nth_ms "$PAINTED" $((painted + 1)))"
      if ((t == 1)); then first_ms="$ms"; else painted_ms+=("$ms"); fi
    fi
  else
    missed=$((missed + 1))
  fi
  # End the drag without a drop: Escape cancels it in the source, then let go of the button.
  sleep 0.1
  xdotool key Escape
  sleep 0.1
  xdotool mouseup 1
  wait_for 3 test "$(ends)" -gt "$ended" || echo "note: tap $t: the source saw no end of its drag"
  wait_for 3 wheel_hidden || echo "note: tap $t: the wheel was still shown after the drag"
  sleep 0.3
done

stats() {  # stats LABEL VALUES...: median and worst
  local label="$1"; shift
  if (($# == 0)); then echo "$label: no samples"; return; fi
  printf '%s\n' "$@" | sort -n | awk -v label="$label" '
    { v[NR] = $1 }
    END {
      med = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "%s: median %g ms, worst %d ms (%d samples)\n", label, med, v[NR], NR
    }'
}
echo "wheel_latency: $taps taps, $missed without files in time"
stats "files entered after the tap" "${entered_ms[@]}"
echo "tap to first painted frame, first tap after start: ${first_ms:-no sample} ms"
stats "tap to first painted frame, later taps" "${painted_ms[@]}"

# Quit through the tray menu: a click opens it; Up from nothing selected lands on its last entry, quit.
running() {  # alive and not yet reaped as a zombie; a process gone between two looks has ended
  local state
  state="$(ps -o stat= -p "$app" 2>/dev/null)"
  [[ -n $state && $state != Z* ]]
}
exited() { ! running; }
tray_choose Up exited
if running; then
  echo "note: the program did not quit through its tray menu; stopping it"
  kill "$app" 2>/dev/null
fi
wait "$app"; code=$?
app=""
echo "wheel_latency: the program ended with code $code"
((missed < taps))
