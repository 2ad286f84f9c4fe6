# Shared pieces of the end-to-end scripts and of the benchmarks run on the real program: a private network
# namespace, a scratch home with cleanup, checks, the program's log, a private X server, the program's
# windows, and pointer and key gestures. Source it after `set -uo pipefail`.

e2e_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$e2e_dir/private_xvfb.sh"

# The program allows one instance per user and display: the scripts get their own runtime folder, home
# and X display (e2e_scratch, start_xvfb). A private network namespace also keeps the program's network
# to the script (the X server is still reached through its socket file). Call as `e2e_private_net "$@"`.
e2e_private_net() {
  if [[ -z ${KOV_E2E_PRIVATE_NET:-} ]] && command -v unshare >/dev/null && unshare --net true 2>/dev/null; then
    KOV_E2E_PRIVATE_NET=1 exec unshare --net "$0" "$@"
  fi
}

# e2e_programs NAME... -- ARG...: sets each NAME to the full path of the ARG in its place: the built
# programs a script is given, in its usage line's order. Call as `e2e_programs exe dragsrc -- "$@"`.
e2e_programs() {
  local names=() name
  while [[ $1 != -- ]]; do names+=("$1"); shift; done
  shift
  for name in "${names[@]}"; do
    printf -v "$name" '%s' "$(readlink -f "${1:-}")"
    shift || true
  done
}

# A fresh network namespace starts with its loopback down; fake services on 127.0.0.1 need it up.
e2e_loopback_up() {
  [[ -n ${KOV_E2E_PRIVATE_NET:-} ]] && ip link set lo up 2>/dev/null
  return 0
}

# e2e_scratch PREFIX: a work folder removed on exit, a scratch HOME without the variables that would
# move the program's folders, and the log file's path in `log`. Background jobs go into `pids`.
e2e_scratch() {
  work="$(mktemp -d "/tmp/$1.XXXXXX")"
  pids=()
  trap e2e_cleanup EXIT
  export HOME="$work/home"
  export XDG_RUNTIME_DIR="$work/run"
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  unset LOCALAPPDATA APPDATA XDG_DATA_HOME XDG_CONFIG_HOME DBUS_SESSION_BUS_ADDRESS KOV_TOOLS_DIR
  log="$HOME/.local/state/kov-convert/kovconvert.log"
}
e2e_cleanup() {
  xdotool keyup shift mouseup 1 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}

failures=0
passes=0
check() {  # check DESCRIPTION COMMAND...
  local what="$1"; shift
  if "$@"; then passes=$((passes + 1)); echo "ok: $what"; else failures=$((failures + 1)); echo "FAIL: $what"; fi
}
e2e_summary() {
  echo "$passes passed, $failures failed"
  ((failures == 0))
}
poll_interval=0.1
# The time in microseconds. Not bash's SECONDS: it counts whole seconds of the clock, so a wait measured
# with it can end at the next full second, anywhere from a moment to a second after it began.
now_us() { local t="${EPOCHREALTIME//[!0-9]/}"; echo "$((10#$t))"; }
wait_for() {  # wait_for SECONDS COMMAND...: polls every poll_interval seconds, for SECONDS (whole) at least
  local deadline=$(($(now_us) + $1 * 1000000)); shift
  until "$@"; do
    (($(now_us) >= deadline)) && return 1
    sleep "$poll_interval"
  done
}

count() { local n; n="$(grep -c -F -- "$1" "$log" 2>/dev/null)"; echo "${n:-0}"; }
logged() { (($(count "$1") >= ${2:-1})); }  # logged TEXT [N]: at least N log lines hold TEXT
grown() { (($(count "$1") > $2)); }         # grown TEXT N: more than N log lines hold TEXT
# line_of TEXT [AFTER]: the number of the first log line holding TEXT, after line AFTER (default 0).
line_of() {
  [[ -f $log ]] && after="${2:-0}" text="$1" awk 'NR > ENVIRON["after"] + 0 && index($0, ENVIRON["text"]) { print NR; exit }' "$log"
}

# start_xvfb [WIDTH HEIGHT [OPTION...]]: a private X server on a display of its own (private_xvfb.sh), so
# menus and key presses of other runs cannot interfere.
start_xvfb() {
  start_private_xvfb -screen 0 "${1:-1280}x${2:-800}x24" "${@:3}" || { echo "FAIL: no X server"; exit 1; }
  pids+=("$xvfb_pid")
  export DISPLAY="$xvfb_display"
}

# Every X query and input of the scripts ends within x_query_limit seconds: a server that stops answering
# then fails the check that asked (and gives wait_for control back) instead of holding the script. timeout
# runs the program of that name, not these functions; exported, they also serve `bash -c` checks.
x_query_limit=5
xdotool() { timeout -k 1 "$x_query_limit" xdotool "$@"; }
xprop() { timeout -k 1 "$x_query_limit" xprop "$@"; }
xwininfo() { timeout -k 1 "$x_query_limit" xwininfo "$@"; }
export x_query_limit
export -f xdotool xprop xwininfo

# openbox on the test's server, checked to have taken the screen (it announces itself on the root window).
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
start_openbox() {
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  pids+=($!)
  check "openbox runs" wait_for 10 wm_running
  wm_running || { echo "--- openbox ($(jobs -l | grep -c openbox) running)"; cat "$work/openbox.log"; }
}

# e2e_private_tmp: the program's temporary files (TMPDIR) in the work folder, removed with it.
e2e_private_tmp() {
  export TMPDIR="$work/tmp"
  mkdir -p "$TMPDIR"
}

# make_grainy_photo PATH: a 6000 x 4000 green photo with grain, so that its PNG takes real work to encode.
make_grainy_photo() {
  ffmpeg -loglevel error -f lavfi -i "color=c=0x00ff00:s=6000x4000,noise=alls=16:allf=u" -frames:v 1 -q:v 4 "$1"
}

# start_fake_console ARG...: the fake console service ($fake) on loopback with the given options, its
# requests logged to $work/console.log and its pid in `console_pid`; KOV_CONSOLE_URL points at it.
start_fake_console() {
  "$fake" --url-file "$work/console.url" "$@" --log "$work/console.log" >"$work/console.out" 2>&1 &
  console_pid=$!
  pids+=($console_pid)
  check "the fake console is up" wait_for 10 test -s "$work/console.url"
  export KOV_CONSOLE_URL="$(head -n1 "$work/console.url")"
}

# start_program: the program under test ($exe), its output in $work/out.log and its pid in `app`;
# checks that it starts and that the parked wheel is not on screen.
start_program() {
  "$exe" >"$work/out.log" 2>&1 &
  app=$!
  pids+=($app)
  check "logs 'Kov Convert started'" wait_for 60 logged "Kov Convert started"
  check "start-up hide: the wheel is hidden" wait_for 10 wheel_hidden
}

# An XEmbed tray host: without a session bus the tray icon falls back to the system-tray protocol.
start_tray_host() {
  trayer --edge top --align right --widthtype pixel --width 64 --heighttype pixel --height 32 \
    --SetDockType false --SetPartialStrut false >/dev/null 2>&1 &
  pids+=($!)
  sleep 0.5
}

# The tray icon: of the visible windows titled with the product name (the wheel, the toast and the
# editor are too), the one docked in the tray host. GTK's tray icon is an XEmbed client, and only such a
# client carries _XEMBED_INFO.
tray_icon() {
  local id
  for id in $(xdotool search --onlyvisible --name '^Kov Convert$' 2>/dev/null); do
    xprop -id "$id" _XEMBED_INFO 2>/dev/null | grep -q '^_XEMBED_INFO(' && { echo "$id"; return 0; }
  done
  return 1
}
# tray_choose KEYS CONDITION...: opens the tray icon's menu in the tray host, presses KEYS (one
# xdotool key list: "Up" from nothing selected lands on the last entry, "Down" on the first) and Return,
# until CONDITION holds (at most three tries; a click can arrive before the host is ready).
tray_choose() {
  local keys="$1" icon attempt geometry
  shift
  icon="$(wait_for 10 tray_icon >/dev/null; tray_icon)" || return 1
  geometry="$(xdotool getwindowgeometry --shell "$icon")" || return 1
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$geometry"
  for attempt in 1 2 3; do
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
    sleep 1
    xdotool key $keys
    sleep 0.3
    xdotool key Return
    wait_for 5 "$@" && return 0
  done
  return 1
}
# tray_quit PID: chooses the tray menu's last entry, "quit", until the program PID has ended.
tray_quit() { tray_choose Up bash -c "! kill -0 $1 2>/dev/null"; }

# start_session_bus: a private session bus, where the program's indicator exports its tray menu.
start_session_bus() {
  export NO_AT_BRIDGE=1
  DBUS_SESSION_BUS_ADDRESS="$(dbus-daemon --session --fork --print-address=1 --print-pid=3 3>"$work/bus.pid" | head -n1)"
  export DBUS_SESSION_BUS_ADDRESS
  pids+=("$(cat "$work/bus.pid")")
}

# The tray menu as the indicator of the program `app` exports it on the session bus (dbusmenu),
# read and clicked as a tray host does; `bus_name` is set to menu_bus_name's answer by the caller.
menu_bus_name() {
  local n pid
  for n in $(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.ListNames | grep -o "':[0-9.]*'" | tr -d "'"); do
    pid="$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.GetConnectionUnixProcessID "$n" 2>/dev/null | grep -o '[0-9]\+,' | tr -d ,)"
    [[ $pid == "$app" ]] || continue
    gdbus introspect --session --dest "$n" --object-path "$menu_path" >/dev/null 2>&1 && { echo "$n"; return 0; }
  done
  return 1
}
menu_path=/org/ayatana/NotificationItem/app_kovconvert_desktop/Menu
menu_layout() { gdbus call --session --dest "$bus_name" --object-path "$menu_path" --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]'; }
# item_props LABEL: the properties of the menu item with this label, as the layout lists them.
item_props() { menu_layout | grep -o "([0-9]*, {[^}]*'label': <'$1'>[^}]*}" | head -n1; }
has_item() { [[ -n $(item_props "$1") ]]; }
# The first label of the layout is the account item's; the one disabled item is the usage line.
account_label() { menu_layout | grep -o "'label': <'[^']*'>" | head -n1 | sed "s/^'label': <'//; s/'>$//"; }
usage_label() { menu_layout | grep -o "'enabled': <false>, 'label': <'[^']*'>" | head -n1 | sed "s/.*'label': <'//; s/'>$//"; }
account_is() { [[ $(account_label) == "$1" ]]; }
usage_shown() { [[ -n $(usage_label) ]]; }
usage_empty() { menu_layout | grep -q "'enabled': <false>, 'label': <''>"; }
marked() { [[ $(item_props "$1") == *"'toggle-state': <1>"* ]]; }
unmarked() { [[ $(item_props "$1") == *"'toggle-state': <0>"* ]]; }
file_holds() { [[ -f $1 && $(cat "$1") == "$2" ]]; }
click_item() {  # click_item LABEL: as a tray host does, through dbusmenu's Event
  local id; id="$(item_props "$1" | grep -o '^([0-9]*' | tr -d '(')"
  gdbus call --session --dest "$bus_name" --object-path "$menu_path" --method com.canonical.dbusmenu.Event -- \
    "$id" clicked '<0>' 0 >/dev/null
}

# The program's windows all carry the product name as title; they are told apart by width
# (320 the wheel, 376 the toast, times the desktop's scale: wheel_width and toast_width when set).
# x_window_info WIDTH prints that window's xwininfo.
x_window_info() {
  local id info
  for id in $(xdotool search --name '^Kov Convert$' 2>/dev/null); do
    info="$(xwininfo -id "$id" 2>/dev/null)" || continue
    if grep -q "Width: $1\$" <<<"$info"; then echo "$info"; return 0; fi
  done
  return 1
}
map_state() { x_window_info "$1" | awk '/Map State:/{print $3}'; }
wheel_hidden() { [[ $(map_state "${wheel_width:-320}") == IsUnMapped ]]; }
toast_shown() { [[ $(map_state "${toast_width:-376}") == IsViewable ]]; }
toast_hidden() { [[ $(map_state "${toast_width:-376}") != IsViewable ]]; }  # also when it was never realised
# The editor's window, 500 wide. editor_is_high PIXELS: its height is that.
editor_id() { x_window_info 500 | awk '/Window id:/{print $4}'; }
editor_shown() { [[ $(map_state 500) == IsViewable ]]; }
editor_hidden() { [[ $(map_state 500) == IsUnMapped ]]; }
editor_is_high() { [[ $(x_window_info 500 | awk '/Height:/{print $2}') == "$1" ]]; }
editor_focused() { [[ $(printf '0x%x' "$(xdotool getwindowfocus 2>/dev/null)") == "$(editor_id)" ]]; }

# box_of R G B [TOLERANCE]: the box "x0 y0 x1 y1" in which the screen shows that colour (colour_box.py),
# nothing when it shows none; shows R G B [TOLERANCE]: whether it shows it.
box_of() { "$e2e_dir/colour_box.py" "$@"; }
shows() { [[ -n $(box_of "$@") ]]; }

# near RRGGBB RRGGBB: the two colours differ by at most 16 in each channel.
near() {
  local i d
  for i in 0 2 4; do
    d=$((16#${1:i:2} - 16#${2:i:2}))
    ((d >= -16 && d <= 16)) || return 1
  done
}

# start_drag_source FILE...: the GTK drag source ($dragsrc) offering FILE..., logging to
# $work/dragsrc.log; the one it started before is ended first. Sets `src` (its window), `src_pid`, and
# sx, sy: its centre, where drags start. Fails when it does not come up.
start_drag_source() {
  [[ -n ${src_pid:-} ]] && kill "$src_pid" 2>/dev/null && wait "$src_pid" 2>/dev/null
  "$dragsrc" "$@" >"$work/dragsrc.log" 2>&1 &
  src_pid=$!
  pids+=($src_pid)
  wait_for 20 grep -qs READY "$work/dragsrc.log" || return 1
  sleep 0.3
  src="$(xdotool search --onlyvisible --name '^DRAGSRC$' 2>/dev/null | head -n1)"
  [[ -n $src ]] || return 1
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$src")"
  sx=$((X + WIDTH / 2)); sy=$((Y + HEIGHT / 2))
}

# Moves the pointer in `steps` small steps (toolkits need motion to start and re-target a drag).
glide() {  # glide FROM_X FROM_Y TO_X TO_Y STEPS
  local i
  for ((i = 1; i <= $5; i++)); do
    xdotool mousemove $(($1 + ($3 - $1) * i / $5)) $(($2 + ($4 - $2) * i / $5))
    sleep 0.015
  done
}
tap() { xdotool keydown "$1"; sleep 0.12; xdotool keyup "$1"; }

# open_ring KEY ENTERED DRAWN: drags the source's files in with KEY tapped (drag_in), checks that
# they entered (described as ENTERED) and that the page then drew the ring (DRAWN).
open_ring() {
  local painted
  painted=$(count "latency: tap → first painted frame")
  check "$2" drag_in "$1"
  check "$3" wait_for 10 grown "latency: tap → first painted frame" "$painted"
}

# Moves from the tap point (cx, cy) onto the segment straight up and drops there: the first slot
# of either ring.
drop_on_top_segment() {
  glide "$cx" "$cy" "$cx" $((cy - 104)) 8
  sleep 0.3
  xdotool mouseup 1
}

# drop_on DX DY: a Ctrl-tap drag of the source's files (the action ring) that releases at that offset
# from the tap point (cx, cy) once the ring is drawn.
drop_on() {
  local painted
  painted=$(count "latency: tap → first painted frame")
  drag_in ctrl || return 1
  wait_for 10 grown "latency: tap → first painted frame" "$painted" || return 1
  glide "$cx" "$cy" $((cx + $1)) $((cy + $2)) 8
  sleep 0.3
  xdotool mouseup 1
}

# Drags from the source (sx, sy) to the tap point (cx, cy) and taps KEY there, until the files enter
# the wheel. On a busy machine the window can be mapped too late for the 150 ms probe, and the source
# then keeps its view of the drag; the user would start the drag again, and so does this.
drag_in() {  # drag_in KEY
  local entered probes attempt
  for attempt in 1 2 3; do
    entered=$(count "probe: files entered"); probes=$(count "probe: no file drag entered")
    xdotool mousemove "$sx" "$sy"
    sleep 0.2
    xdotool mousedown 1
    glide "$sx" "$sy" "$cx" "$cy" 25
    sleep 0.2
    tap "$1"
    wait_for 3 grown "probe: files entered" "$entered" || wait_for 1 grown "probe: no file drag entered" "$probes"
    grown "probe: files entered" "$entered" && return 0
    echo "note: the files did not enter within the probe (attempt $attempt)"
    xdotool mouseup 1
    wait_for 3 wheel_hidden
    sleep 0.5
  done
  return 1
}

# ---- the benchmarks' share

# stats LABEL VALUES...: the median and the worst of the values, in ms.
stats() {
  local label="$1"; shift
  if (($# == 0)); then echo "$label: no samples"; return; fi
  printf '%s\n' "$@" | sort -n | awk -v label="$label" '
    { v[NR] = $1 }
    END {
      med = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "%s: median %g ms, worst %d ms (%d samples)\n", label, med, v[NR], NR
    }'
}

# quit_through_tray: the program `app` quit as a user does, through its tray menu (a click opens it; Up
# from nothing selected lands on its last entry, quit), or stopped when that fails; its exit code in `code`.
app_running() {  # alive and not yet reaped as a zombie; a process gone between two looks has ended
  local state
  state="$(ps -o stat= -p "$app" 2>/dev/null)"
  [[ -n $state && $state != Z* ]]
}
app_exited() { ! app_running; }
quit_through_tray() {
  tray_choose Up app_exited
  if app_running; then
    echo "note: the program did not quit through its tray menu; stopping it"
    kill "$app" 2>/dev/null
  fi
  wait "$app"; code=$?
  app=""
}
