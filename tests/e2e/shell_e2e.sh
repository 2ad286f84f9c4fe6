#!/usr/bin/env bash
# End-to-end: the real program on a private X server with a tray host, a scratch HOME and no D-Bus.
# Start-up, the parked and hidden windows, second starts and their hand-over, the scheme registration,
# and quitting through the tray menu.
# Usage: shell_e2e.sh PATH/TO/kov_convert
set -uo pipefail
source "$(dirname "$(readlink -f "$0")")/e2e_lib.sh"
e2e_private_net "$@"
e2e_programs exe -- "$@"

e2e_scratch kov-e2e-shell
start_xvfb
start_tray_host

# Not start_program: the parked wheel's start-up moments are what this looks at.
"$exe" >"$work/out.log" 2>&1 &
app=$!
pids+=($app)
check "logs 'Kov Convert started'" wait_for 60 logged "Kov Convert started"
started=$SECONDS
still_running() { [[ -r /proc/$app/stat ]] && ! grep -q "^[0-9]* (.*) Z" /proc/$app/stat; }
check "process is running" still_running

# Both declared windows carry the product name as title; tell them apart by size.
window_info() {  # window_info WIDTH: "MAPSTATE X Y" of the window titled "Kov Convert" that is WIDTH wide
  local info; info="$(x_window_info "$1")" || return 1
  echo "$(awk '/Map State:/{print $3}' <<<"$info") $(awk '/Absolute upper-left X:/{print $4}' <<<"$info") $(awk '/Absolute upper-left Y:/{print $4}' <<<"$info")"
}
wheel_now="$(window_info 320)"
toast_now="$(window_info 376)"
check "wheel is shown parked off-screen right after start-up ($wheel_now)" test "$wheel_now" = "IsViewable -20000 -20000"
# A window that was never shown may not have been realised yet: no X window is as hidden as unmapped.
check "toast is created hidden (${toast_now:-not realised})" test "${toast_now%% *}" != "IsViewable"
check "wheel is hidden about 2 s after setup" wait_for 5 wheel_hidden
hidden_after=$((SECONDS - started))
check "wheel was not hidden early (after ${hidden_after}s)" test "$hidden_after" -ge 1
check "toast is still hidden" toast_hidden

# A second start hands over and ends with 0; the running one logs it.
"$exe" >"$work/second.log" 2>&1
check "second start exits 0" test $? -eq 0
check "running instance logs the second launch" wait_for 10 logged "second launch: already running" 1

# A second start with a deep link as its only argument hands the URL over.
"$exe" 'kovconvert://auth?code=e2e-secret&state=xyz' >"$work/third.log" 2>&1
check "second start with a URL exits 0" test $? -eq 0
check "the URL reached the deep-link handler" wait_for 10 logged "sign-in: callback without a pending sign-in, ignored" 1
check "second launch logged again" wait_for 10 logged "second launch: already running" 2
check "the sign-in code is not in the log" bash -c "! grep -q e2e-secret '$log'"

# The scheme is registered for this user, and the system's opener hands a URL over the same way.
handler="$(xdg-mime query default x-scheme-handler/kovconvert 2>/dev/null)"
check "xdg-mime names our handler ($handler)" test -n "$handler" -a -f "$HOME/.local/share/applications/$handler"
check "the handler starts this program with the URL as its only argument" \
  grep -qx "Exec=$exe %u" "$HOME/.local/share/applications/$handler"
xdg-open 'kovconvert://auth?via=xdg-open' >/dev/null 2>&1 &
pids+=($!)
check "xdg-open's URL reached the running instance" wait_for 20 logged "sign-in: callback without a pending sign-in, ignored" 2

exited() { ! still_running; }

# Quit through the tray: open the icon's menu in the tray host and choose its last entry, "quit".
check "process still running before quit" still_running
check "tray icon is docked in the tray host" wait_for 10 tray_icon
tray_quit "$app"
wait_for 10 exited
wait "$app"
code=$?
check "quit from the tray ends the program with code 0 (got $code)" test "$code" -eq 0

echo "--- program output"; tail -n 30 "$work/out.log"
e2e_summary
