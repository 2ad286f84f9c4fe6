#!/usr/bin/env bash
# Measures how fast the wheel answers a Shift tap in a real file drag: the program and a GTK 3 drag
# source on a private X server without a window manager, the drag driven with xdotool. Each tap reads
# back two log lines: when the files entered the wheel and when its first frame was painted.
# Prints the median and the worst of each, and how many taps got no files in time.
# Usage: wheel_latency.sh PATH/TO/kov_convert PATH/TO/drag_source TOOLS_DIR [--taps=N] [other args ignored]
set -uo pipefail
# The program allows one instance per user, found through an abstract socket; a private network
# namespace gives this run its own, so an end-to-end test running at the same time cannot take the taps.
if [[ -z ${KOV_BENCH_NETNS:-} ]] && command -v unshare >/dev/null && unshare --net true 2>/dev/null; then
  KOV_BENCH_NETNS=1 exec unshare --net "$0" "$@"
fi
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
work="$(mktemp -d /tmp/kov-bench-wheel.XXXXXX)"
pids=()
app=""
cleanup() {
  xdotool keyup shift mouseup 1 2>/dev/null
  [[ -n $app ]] && kill "$app" 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

wait_for() {  # wait_for SECONDS COMMAND...: polls every 0.05 s
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    ((SECONDS >= deadline)) && return 1
    sleep 0.05
  done
}

export HOME="$work/home"
export XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset LOCALAPPDATA APPDATA XDG_DATA_HOME XDG_CONFIG_HOME DBUS_SESSION_BUS_ADDRESS
export KOV_TOOLS_DIR="$tools"
log="$HOME/.local/state/kov-convert/kovconvert.log"
logged() { [[ -f $log ]] && grep -q -F -- "$1" "$log"; }
count() { local n; n="$(grep -c -F -- "$1" "$log" 2>/dev/null)"; echo "${n:-0}"; }
grown() { (($(count "$1") > $2)); }  # grown TEXT N: more than N log lines hold TEXT

for n in $(seq 150 250); do
  if [[ ! -e /tmp/.X11-unix/X$n && ! -e /tmp/.X$n-lock ]]; then
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
    pids+=($!)
    export DISPLAY=":$n"
    break
  fi
done
wait_for 10 test -e "/tmp/.X11-unix/X${DISPLAY#:}" || { echo "wheel_latency: no X server" >&2; exit 1; }

# A tray host, so the program can be quit the way a user does: through its tray menu.
trayer --edge top --align right --widthtype pixel --width 64 --heighttype pixel --height 32 \
  --SetDockType false --SetPartialStrut false >/dev/null 2>&1 &
pids+=($!)
sleep 0.5

mkdir -p "$work/in"
fixture="$work/in/photo.png"
ffmpeg -loglevel error -f lavfi -i color=c=red:s=64x48 -frames:v 1 "$fixture" || { echo "wheel_latency: no fixture" >&2; exit 1; }

"$exe" >"$work/out.log" 2>&1 &
app=$!
wait_for 60 logged "Kov Convert started" || {
  echo "wheel_latency: the program did not start (another instance for this user hands over and exits)" >&2
  cat "$work/out.log" >&2; exit 1; }

wheel_state() {  # map state of the 320-pixel-wide window titled "Kov Convert"
  local id
  for id in $(xdotool search --name '^Kov Convert$' 2>/dev/null); do
    local info; info="$(xwininfo -id "$id" 2>/dev/null)" || continue
    if grep -q "Width: 320\$" <<<"$info"; then awk '/Map State:/{print $3}' <<<"$info"; return 0; fi
  done
  return 1
}
wheel_hidden() { [[ $(wheel_state) == IsUnMapped ]]; }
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

# Toolkits need motion to start and re-target a drag: move in small steps.
glide() {  # glide FROM_X FROM_Y TO_X TO_Y STEPS
  local i
  for ((i = 1; i <= $5; i++)); do
    xdotool mousemove $(($1 + ($3 - $1) * i / $5)) $(($2 + ($4 - $2) * i / $5))
    sleep 0.015
  done
}
ends() { local n; n="$(grep -c '^END' "$work/dragsrc.log" 2>/dev/null)"; echo "${n:-0}"; }
nth_ms() {  # nth_ms TEXT N: the number before " ms" on the Nth log line holding TEXT
  grep -F -- "$1" "$log" | sed -n "${2}p" | grep -o '[0-9]* ms' | head -n1 | awk '{print $1}'
}

ENTERED="probe: files entered"
PAINTED="latency: tap → first painted frame"
entered_ms=(); painted_ms=(); missed=0
for ((t = 1; t <= taps; t++)); do
  entered=$(count "$ENTERED"); painted=$(count "$PAINTED"); probes=$(count "probe: no file drag entered")
  ended=$(ends)
  xdotool mousemove "$sx" "$sy"
  sleep 0.2
  xdotool mousedown 1
  glide "$sx" "$sy" "$cx" "$cy" 25
  sleep 0.2
  xdotool keydown shift; sleep 0.12; xdotool keyup shift
  if wait_for 3 grown "$ENTERED" "$entered" || { wait_for 1 grown "probe: no file drag entered" "$probes"; false; }; then
    entered_ms+=("$(nth_ms "$ENTERED" $((entered + 1)))")
    if wait_for 5 grown "$PAINTED" "$painted"; then painted_ms+=("$(nth_ms "$PAINTED" $((painted + 1)))"); fi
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
stats "tap to first painted frame" "${painted_ms[@]}"

# Quit through the tray menu: a click opens it; Up from nothing selected lands on its last entry, quit.
running() { [[ -r /proc/$app/stat ]] && ! grep -q "^[0-9]* (.*) Z" /proc/$app/stat; }
exited() { ! running; }
tray_icon() {
  local id
  for id in $(xdotool search --onlyvisible --name '^Kov Convert$' 2>/dev/null); do
    xwininfo -id "$id" | grep -qE 'Width: (320|376)$' || { echo "$id"; return 0; }
  done
  return 1
}
icon="$(wait_for 10 tray_icon >/dev/null; tray_icon)"
if [[ -n $icon ]]; then
  eval "$(xdotool getwindowgeometry --shell "$icon")"
  for attempt in 1 2 3; do
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
    sleep 1
    xdotool key Up
    sleep 0.3
    xdotool key Return
    wait_for 5 exited && break
  done
fi
if running; then
  echo "note: the program did not quit through its tray menu; stopping it"
  kill "$app" 2>/dev/null
fi
wait "$app"; code=$?
app=""
echo "wheel_latency: the program ended with code $code"
((missed < taps))
