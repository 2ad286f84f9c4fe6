#!/usr/bin/env bash
# End-to-end: cancel from the toast during a long job. A video that takes long to become WebM (VP9) is
# dragged from a GTK 3 drag source onto the WEBM segment of the wheel, with the real program and real
# tools on a private X server without a window manager. Once the toast is up and the job is writing,
# the toast's × is clicked. The batch must end as cancelled with no error, leave nothing beside the
# source (no output, no ".NAME.kovpartial" temporary), leave the source untouched, and the program
# must keep running.
# Usage: cancel_toast_e2e.sh PATH/TO/kov_convert PATH/TO/drag_source
set -uo pipefail
# A copy of the program that someone runs on this machine would take our starts over through its
# per-user single-instance socket; a private network namespace gives the test its own socket names.
if [[ -z ${KOV_E2E_PRIVATE_NET:-} ]] && unshare --net true 2>/dev/null; then
  KOV_E2E_PRIVATE_NET=1 exec unshare --net "$0" "$@"
fi
exe="$(readlink -f "$1")"
dragsrc="$(readlink -f "$2")"
work="$(mktemp -d /tmp/kov-e2e-cancel.XXXXXX)"
pids=()
cleanup() {
  xdotool keyup shift mouseup 1 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
passes=0
check() {  # check DESCRIPTION COMMAND...
  local what="$1"; shift
  if "$@"; then passes=$((passes + 1)); echo "ok: $what"; else failures=$((failures + 1)); echo "FAIL: $what"; fi
}
wait_for() {  # wait_for SECONDS COMMAND...: polls every 0.1 s
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    ((SECONDS >= deadline)) && return 1
    sleep 0.1
  done
}

export HOME="$work/home"
export XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset LOCALAPPDATA APPDATA XDG_DATA_HOME XDG_CONFIG_HOME DBUS_SESSION_BUS_ADDRESS KOV_TOOLS_DIR
log="$HOME/.local/state/kov-convert/kovconvert.log"
logged() { [[ -f $log ]] && grep -q -F -- "$1" "$log"; }
count() { local n; n="$(grep -c -F -- "$1" "$log" 2>/dev/null)"; echo "${n:-0}"; }
grown() { (($(count "$1") > $2)); }  # grown TEXT N: more than N log lines hold TEXT

screen_w=1280
screen_h=800
for n in $(seq 150 250); do
  if [[ ! -e /tmp/.X11-unix/X$n && ! -e /tmp/.X$n-lock ]]; then
    Xvfb ":$n" -screen 0 "${screen_w}x${screen_h}x24" -nolisten tcp >/dev/null 2>&1 &
    pids+=($!)
    export DISPLAY=":$n"
    break
  fi
done
wait_for 10 test -e "/tmp/.X11-unix/X${DISPLAY#:}" || { echo "FAIL: no X server"; exit 1; }

# The file to drop: an MP4 big enough that VP9 encoding it takes far longer than this case waits.
folder="$work/in put"
mkdir -p "$folder"
fixture="$folder/long clip.mp4"
ffmpeg -loglevel error -f lavfi -i testsrc2=s=1280x720:r=30:d=20 -f lavfi -i sine=f=440:d=20 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest "$fixture" || { echo "FAIL: no fixture"; exit 1; }
source_sum="$(sha256sum <"$fixture")"
only_source() { [[ $(ls -A "$folder") == "long clip.mp4" ]]; }
partial_written() { [[ -e "$folder/.long clip.webm.kovpartial" ]]; }

"$exe" >"$work/out.log" 2>&1 &
app=$!
pids+=($app)
check "logs 'Kov Convert started'" wait_for 60 logged "Kov Convert started"

window_info() {  # window_info WIDTH: xwininfo of the window titled "Kov Convert" that is WIDTH wide
  local id
  for id in $(xdotool search --name '^Kov Convert$' 2>/dev/null); do
    local info; info="$(xwininfo -id "$id" 2>/dev/null)" || continue
    if grep -q "Width: $1\$" <<<"$info"; then echo "$info"; return 0; fi
  done
  return 1
}
map_state() { window_info "$1" | awk '/Map State:/{print $3}'; }
wheel_hidden() { [[ $(map_state 320) == IsUnMapped ]]; }
toast_shown() { [[ $(map_state 376) == IsViewable ]]; }
check "start-up hide: the wheel is hidden" wait_for 10 wheel_hidden

glide() {  # glide FROM_X FROM_Y TO_X TO_Y STEPS
  local i
  for ((i = 1; i <= $5; i++)); do
    xdotool mousemove $(($1 + ($3 - $1) * i / $5)) $(($2 + ($4 - $2) * i / $5))
    sleep 0.015
  done
}
tap() { xdotool keydown "$1"; sleep 0.12; xdotool keyup "$1"; }
# Drags the fixture from the source to the wheel's centre and taps Shift there, until the files enter
# the wheel (retried as a user would when the probe missed the drag on a busy machine).
drag_in() {
  local entered probes attempt
  for attempt in 1 2 3; do
    entered=$(count "probe: files entered"); probes=$(count "probe: no file drag entered")
    xdotool mousemove "$sx" "$sy"
    sleep 0.2
    xdotool mousedown 1
    glide "$sx" "$sy" "$cx" "$cy" 25
    sleep 0.2
    tap shift
    wait_for 3 grown "probe: files entered" "$entered" || wait_for 1 grown "probe: no file drag entered" "$probes"
    grown "probe: files entered" "$entered" && return 0
    echo "note: the files did not enter within the probe (attempt $attempt)"
    xdotool mouseup 1
    wait_for 3 wheel_hidden
    sleep 0.5
  done
  return 1
}

"$dragsrc" "$fixture" >"$work/dragsrc.log" 2>&1 &
pids+=($!)
check "drag source is up" wait_for 20 grep -q READY "$work/dragsrc.log"
sleep 0.3
src="$(xdotool search --onlyvisible --name '^DRAGSRC$' 2>/dev/null | head -n1)"
eval "$(xdotool getwindowgeometry --shell "$src")"
sx=$((X + WIDTH / 2)); sy=$((Y + HEIGHT / 2))
cx=640; cy=400  # the wheel's centre
painted=$(count "latency: tap → first painted frame")
check "files entered the wheel" drag_in
check "the page drew the wheel" wait_for 10 grown "latency: tap → first painted frame" "$painted"
# An MP4's conversion ring: MOV, WEBM, GIF, MP3, M4A; WEBM is segment 1, 72 degrees clockwise from up.
glide "$cx" "$cy" $((cx + 99)) $((cy - 32)) 8
sleep 0.3
xdotool mouseup 1
check "the drop on WEBM is logged" wait_for 10 logged "drop: WEBM on 1 file(s): [\"$fixture\"]"
check "the wheel is hidden after the drop" wait_for 3 wheel_hidden

# The toast is up and the job is under way: its temporary is being written beside the source.
check "the toast window is shown" wait_for 15 toast_shown
check "the job has made its temporary" wait_for 15 partial_written
check "the job is still running" test "$(count "batch done: ")" -eq 0

# The toast is 376 x 80 at the bottom-right of the work area, 16 px inside (no panel here, scale 1).
info="$(window_info 376)"
tx="$(awk '/Absolute upper-left X:/{print $4}' <<<"$info")"
ty="$(awk '/Absolute upper-left Y:/{print $4}' <<<"$info")"
check "the toast sits 16 px inside the bottom-right corner ($tx, $ty)" \
  test "${tx:-x}" = $((screen_w - 376 - 16)) -a "${ty:-x}" = $((screen_h - 80 - 16))
# The card is 360 x 64 with an 8 px margin and 14 px side padding; the × is the last item of its row,
# centred vertically: an 18 px glyph with 4 px padding on either side, ending 22 px from the right.
bx=$((${tx:-0} + 376 - 8 - 14 - 9))
by=$((${ty:-0} + 40))
sleep 1  # the card slides in over 350 ms
xdotool mousemove "$bx" "$by"
sleep 0.3
xdotool click 1

check "the batch ends after the click" wait_for 20 logged "batch done: "
done_line="$(grep -F "batch done: " "$log" | head -n1)"
check "the batch is logged as WEBM, nothing done, no error: '$done_line'" \
  test "$done_line" = "$(grep -o '^.*batch done: ' <<<"$done_line")WEBM 0/1 None"
check "no job failure is logged" test "$(count "job failed: ")" -eq 0
check "nothing but the source is left beside it" wait_for 10 only_source
check "the source is untouched" test "$(sha256sum <"$fixture")" = "$source_sum"
check "the source saw a copy, never a move" wait_for 5 grep -qx "END 2" "$work/dragsrc.log"
check "no encoder is left running on the source" \
  wait_for 10 bash -c "! pgrep -f -- '^[^ ]*ffmpeg .*long clip\.mp4' >/dev/null"
sleep 1
check "the program is still running" kill -0 "$app"

echo "--- log"; cat "$log"
echo "--- drag source"; cat "$work/dragsrc.log"
echo "--- program output"; grep -v WARNING "$work/out.log"
echo "$passes passed, $failures failed"
((failures == 0))
