#!/usr/bin/env bash
# End-to-end: the real program on a private X server with a tray host, a scratch HOME and no D-Bus.
# Start-up, the parked and hidden windows, second starts and their hand-over, the scheme registration,
# and quitting through the tray menu.
# Usage: shell_e2e.sh PATH/TO/kov_convert
set -uo pipefail
exe="$(readlink -f "$1")"

# The single-instance channel is an abstract socket per user: a copy of the program that someone
# else runs on this machine would take our starts over. A private network namespace gives the test
# its own abstract socket names (the X server is reached through its socket file all the same).
if [[ -z ${KOV_E2E_PRIVATE_NET:-} ]] && unshare --net true 2>/dev/null; then
  KOV_E2E_PRIVATE_NET=1 exec unshare --net "$0" "$@"
fi
work="$(mktemp -d /tmp/kov-e2e-shell.XXXXXX)"
pids=()
cleanup() {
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
count() { [[ -f $log ]] && grep -c -F -- "$1" "$log" || echo 0; }
logged() { [[ $(count "$1") -ge ${2:-1} ]]; }

# A private X server, so menus and key presses of other tests cannot interfere.
for n in $(seq 150 250); do
  if [[ ! -e /tmp/.X11-unix/X$n && ! -e /tmp/.X$n-lock ]]; then
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
    pids+=($!)
    export DISPLAY=":$n"
    break
  fi
done
wait_for 10 test -e "/tmp/.X11-unix/X${DISPLAY#:}" || { echo "FAIL: no X server"; exit 1; }

# An XEmbed tray host: without a session bus the tray icon falls back to the system-tray protocol.
trayer --edge top --align right --widthtype pixel --width 64 --heighttype pixel --height 32 \
  --SetDockType false --SetPartialStrut false >/dev/null 2>&1 &
pids+=($!)
sleep 0.5

"$exe" >"$work/out.log" 2>&1 &
app=$!
pids+=($app)
check "logs 'Kov Convert started'" wait_for 60 logged "Kov Convert started"
started=$SECONDS
still_running() { [[ -r /proc/$app/stat ]] && ! grep -q "^[0-9]* (.*) Z" /proc/$app/stat; }
check "process is running" still_running

# Both declared windows carry the product name as title; tell them apart by size.
window_info() {  # window_info WIDTH: "MAPSTATE X Y" of the window titled "Kov Convert" that is WIDTH wide
  local id
  for id in $(xdotool search --name '^Kov Convert$' 2>/dev/null); do
    local info; info="$(xwininfo -id "$id" 2>/dev/null)" || continue
    if grep -q "Width: $1\$" <<<"$info"; then
      echo "$(awk '/Map State:/{print $3}' <<<"$info") $(awk '/Absolute upper-left X:/{print $4}' <<<"$info") $(awk '/Absolute upper-left Y:/{print $4}' <<<"$info")"
      return 0
    fi
  done
  return 1
}
wheel_now="$(window_info 320)"
toast_now="$(window_info 376)"
check "wheel is shown parked off-screen right after start-up ($wheel_now)" test "$wheel_now" = "IsViewable -20000 -20000"
# A window that was never shown may not have been realised yet: no X window is as hidden as unmapped.
check "toast is created hidden (${toast_now:-not realised})" test "${toast_now%% *}" != "IsViewable"
wheel_hidden() { [[ $(window_info 320) == IsUnMapped* ]]; }
check "wheel is hidden about 2 s after setup" wait_for 5 wheel_hidden
hidden_after=$((SECONDS - started))
check "wheel was not hidden early (after ${hidden_after}s)" test "$hidden_after" -ge 1
toast_hidden() { [[ $(window_info 376) != IsViewable* ]]; }
check "toast is still hidden" toast_hidden

# A second start hands over and ends with 0; the running one logs it.
"$exe" >"$work/second.log" 2>&1
check "second start exits 0" test $? -eq 0
check "running instance logs the second launch" wait_for 10 logged "second launch: already running" 1

# A second start with a deep link as its only argument hands the URL over.
"$exe" 'kovconvert://auth?code=e2e-secret&state=xyz' >"$work/third.log" 2>&1
check "second start with a URL exits 0" test $? -eq 0
check "the URL reached the deep-link handler" wait_for 10 logged "deep link: sign-in callback received" 1
check "second launch logged again" wait_for 10 logged "second launch: already running" 2
check "the sign-in code is not in the log" bash -c "! grep -q e2e-secret '$log'"

# The scheme is registered for this user, and the system's opener hands a URL over the same way.
handler="$(xdg-mime query default x-scheme-handler/kovconvert 2>/dev/null)"
check "xdg-mime names our handler ($handler)" test -n "$handler" -a -f "$HOME/.local/share/applications/$handler"
check "the handler starts this program with the URL as its only argument" \
  grep -qx "Exec=$exe %u" "$HOME/.local/share/applications/$handler"
xdg-open 'kovconvert://auth?via=xdg-open' >/dev/null 2>&1 &
pids+=($!)
check "xdg-open's URL reached the running instance" wait_for 20 logged "deep link: sign-in callback received" 2

exited() { ! still_running; }

# Quit through the tray: open the icon's menu in the tray host and choose its last entry, "quit".
check "process still running before quit" still_running
# The tray icon is the one visible window titled with the product name that is not the wheel or toast.
tray_icon() {
  local id
  for id in $(xdotool search --onlyvisible --name '^Kov Convert$' 2>/dev/null); do
    xwininfo -id "$id" | grep -qE 'Width: (320|376)$' || { echo "$id"; return 0; }
  done
  return 1
}
icon="$(wait_for 10 tray_icon >/dev/null; tray_icon)"
check "tray icon is docked in the tray host" test -n "$icon"
if [[ -n $icon ]]; then
  eval "$(xdotool getwindowgeometry --shell "$icon")"
  for attempt in 1 2 3; do
    # A click opens the menu; Up from nothing selected lands on its last entry.
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
    sleep 1
    xdotool key Up
    sleep 0.3
    xdotool key Return
    wait_for 5 exited && break
  done
fi
wait_for 10 exited
wait "$app"
code=$?
check "quit from the tray ends the program with code 0 (got $code)" test "$code" -eq 0

echo "--- program output"; tail -n 30 "$work/out.log"
echo "$passes passed, $failures failed"
((failures == 0))
