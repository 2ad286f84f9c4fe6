#!/usr/bin/env bash
# End-to-end: the wheel and the toast on a desktop with a window manager (openbox) and a tray host,
# first without a compositor, then with one (xcompmgr) and without again, with the real program, a real
# GTK 3 drag source and real tools. The desktop (the root window) is painted one colour, so that what
# shows through the program's windows can be told from what they draw.
#  - start-up: the parked wheel is never on screen, the window manager never manages it, and nothing is
#    printed as a GTK critical;
#  - a Shift tap while a window is being moved opens a probe that shows nothing and leaves the window
#    where it is;
#  - the open wheel and the toast show the desktop (not black) around the disc and the card;
#  - the desktop painted another colour: the next probe, wheel and toast show it, not the earlier one;
#  - the web process killed: the pages come back and the next drag converts;
#  - with a compositor the windows lose their outline, and a probe after a full wheel shows nothing
#    (no faded copy of it); the outline comes back when the compositor stops.
# Usage: desktop_e2e.sh PATH/TO/kov_convert PATH/TO/drag_source PATH/TO/x11_screen
set -uo pipefail
source "$(dirname "$(readlink -f "$0")")/e2e_lib.sh"
e2e_private_net "$@"
e2e_programs exe dragsrc screen -- "$@"

e2e_scratch kov-e2e-desktop
start_xvfb 1280 800
start_openbox
start_tray_host
desktop=3070a0
"$screen" root-colour "$desktop"

mkdir -p "$work/in"
fixture="$work/in/photo.png"
output="$work/in/photo.jpg"
ffmpeg -loglevel error -f lavfi -i color=c=red:s=64x48 -frames:v 1 "$fixture" || { echo "FAIL: no fixture"; exit 1; }

# Every top-level window mapped or moved from now on.
"$screen" maps 900 >"$work/maps.log" &
pids+=($!)
sleep 0.3

start_program
sleep 1  # the tray icon docks meanwhile

# ---- start-up: the parked wheel is never on screen and never managed.
wheel_id="$(x_window_info 320 | awk '/Window id:/{print $4}')"
on_screen_at_start() {  # any map or move of the wheel, or of a 320 x 320 frame, inside the screen
  awk -v id="$wheel_id" '($1 == "map" || $1 == "move") && ($2 == id || ($5 == 320 && $6 == 320)) &&
    $3 + $5 > 0 && $4 + $6 > 0 && $3 < 1280 && $4 < 800 { found = 1; print > "/dev/stderr" } END { exit !found }' \
    "$work/maps.log"
}
check "the wheel window exists ($wheel_id)" test -n "$wheel_id"
never_on_screen_at_start() { ! on_screen_at_start; }
check "nothing of the wheel was mapped on screen at start-up" never_on_screen_at_start
check "the window manager does not manage the wheel" bash -c "xwininfo -id $wheel_id | grep -q 'Override Redirect State: yes'"
check "no GTK critical at start" bash -c "! grep -i critical '$work/out.log'"

# ---- a Shift tap while a window is moved by its title bar: the probe shows nothing.
check "drag source is up" start_drag_source "$fixture"
sleep 0.2  # the window manager's frame
# The client area's place on the screen (xdotool's counts the frame twice under openbox).
client_x() { xwininfo -id "$src" | awk '/Absolute upper-left X:/{print $4}'; }
client_y() { xwininfo -id "$src" | awk '/Absolute upper-left Y:/{print $4}'; }
before_x="$(client_x)"
# In openbox's title bar: the frame's top extent above the client area.
top="$(xprop -id "$src" _NET_FRAME_EXTENTS | awk -F'[=,]' '{print $4 + 0}')"
tx=$((before_x + 60)); ty=$(($(client_y) - ${top:-20} / 2))
xdotool mousemove "$tx" "$ty"
sleep 0.2
xdotool mousedown 1
glide "$tx" "$ty" 320 220 20
sleep 0.4
cx=320; cy=220
"$screen" grab $((cx - 160)) $((cy - 160)) 320 320 "$work/move.ppm"
"$screen" probe 320 320 "$work/move.ppm" 3000 >"$work/move-probe.txt" &
probe=$!
sleep 0.1
probes=$(count "probe: no file drag entered")
tap shift
wait "$probe"
xdotool mouseup 1
after_x="$(client_x)"
check "the window was moved (x $before_x -> $after_x)" test "$after_x" -gt $((before_x + 100))
check "the probe opened during the move" wait_for 3 grown "probe: no file drag entered" "$probes"
# A black square or a faded wheel differs in some 70,000 of the 102,400 pixels. No file is dragged, so
# nothing nudges the pointer and the window being moved stays where it is (a pixel's move and back
# would shift its edges, some 250 pixels, and flash what it uncovers).
worst="$(awk '/worst/{print $NF}' "$work/move-probe.txt")"
check "the probe showed nothing ($(cat "$work/move-probe.txt"))" test -n "$worst" -a "${worst:-99999}" -le 50
check "the wheel is hidden after the probe" wait_for 3 wheel_hidden

# ---- the open wheel shows the desktop around its disc.
sx=$(($(client_x) + 100)); sy=$(($(client_y) + 100))
cx=820; cy=420  # clear of the drag source, now further right
open_ring shift "files entered the wheel" "the page drew the wheel"
sleep 0.4
corners=""
for p in "-156 -156" "155 -156" "-156 155" "155 155"; do
  read -r dx dy <<<"$p"
  corners+="$("$screen" pixel $((cx + dx)) $((cy + dy))) "
done
check "the desktop shows at the wheel's corners ($corners)" test "$corners" = "$desktop $desktop $desktop $desktop "
disc="$("$screen" pixel "$cx" $((cy + 130)))"
check "the disc is drawn ($disc)" test "$disc" != "$desktop" -a "$disc" != 000000
drop_on_top_segment
check "the drop on JPG converts" wait_for 60 test -s "$output"

# ---- the toast shows the desktop around its card.
check "the toast is shown" wait_for 10 toast_shown
sleep 0.5
toast="$(x_window_info 376)"
tx="$(awk '/Absolute upper-left X:/{print $4}' <<<"$toast")"; ty="$(awk '/Absolute upper-left Y:/{print $4}' <<<"$toast")"
edges="$("$screen" pixel $((tx + 1)) $((ty + 1))) $("$screen" pixel $((tx + 374)) $((ty + 78)))"
check "the desktop shows at the toast's corners ($edges)" test "$edges" = "$desktop $desktop"
card="$("$screen" pixel $((tx + 100)) $((ty + 40)))"
check "the card is drawn ($card)" test "$card" != "$desktop" -a "$card" != 000000

# ---- the desktop changes: the next probe, wheel and toast show it as it is now, not as it was when
# the earlier ones appeared.
check "the first toast hides" wait_for 10 toast_hidden
old_desktop="$desktop"
desktop=c08030
"$screen" root-colour "$desktop"
sleep 0.3
xdotool mousemove 900 200 mousedown 1
glide 900 200 "$cx" "$cy" 12
sleep 0.4
"$screen" grab $((cx - 160)) $((cy - 160)) 320 320 "$work/changed.ppm"
"$screen" probe 320 320 "$work/changed.ppm" 3000 >"$work/changed-probe.txt" &
probe=$!
sleep 0.1
tap shift
wait "$probe"
xdotool mouseup 1
worst="$(awk '/worst/{print $NF}' "$work/changed-probe.txt")"
check "a probe on the changed desktop shows it as it is now ($(cat "$work/changed-probe.txt"))" \
  test -n "$worst" -a "${worst:-99999}" -le 1000
check "the wheel is hidden after that probe" wait_for 3 wheel_hidden
rm -f "$output"
open_ring shift "files entered the wheel on the changed desktop" "the page drew that wheel"
sleep 0.4
# Inside the window's outline but outside the disc: what shows there is what the window painted behind
# its page.
rim=""
for p in "0 -152" "0 151" "-152 0" "151 0"; do
  read -r dx dy <<<"$p"
  rim+="$("$screen" pixel $((cx + dx)) $((cy + dy))) "
done
check "the changed desktop shows around the disc, inside the outline ($rim)" \
  test "$rim" = "$desktop $desktop $desktop $desktop "
drop_on_top_segment
check "the drop on the changed desktop converts" wait_for 60 test -s "$output"
check "a toast is shown again" wait_for 10 toast_shown
sleep 0.5
toast="$(x_window_info 376)"
tx="$(awk '/Absolute upper-left X:/{print $4}' <<<"$toast")"; ty="$(awk '/Absolute upper-left Y:/{print $4}' <<<"$toast")"
# Above the card, inside the outline: the desktop, a little darkened by the card's shadow.
band="$("$screen" pixel $((tx + 188)) $((ty + 3)))"
check "the changed desktop shows above the toast's card ($band, desktop $desktop, before $old_desktop)" \
  near "$band" "$desktop"

# ---- the web process dies: the pages come back and the next drag works.
# One process runs the wheel and the toast. The editor's page has one of its own, built only once a
# wheel offers an edit: these drags only convert.
web="$(pgrep -o -P "$app" -f WebKitWebProcess)"
check "one web process runs the pages ($(pgrep -P "$app" -f WebKitWebProcess | wc -l))" test "$(pgrep -P "$app" -f WebKitWebProcess | wc -l)" -eq 1
kill -9 "$web" 2>/dev/null
check "the wheel's page is reloaded and logged" wait_for 10 logged 'page: the web process of "wheel"'
check "the toast's page is reloaded and logged" wait_for 10 logged 'page: the web process of "toast"'
sleep 1
rm -f "$output"
done_count=$(count "batch done: ")
open_ring shift "files entered the wheel after the reload" "the reloaded page drew the wheel"
drop_on_top_segment
check "the drop after the reload converts" wait_for 60 grown "batch done: " "$done_count"
check "its output is there" test -s "$output"
check "the wheel is hidden" wait_for 3 wheel_hidden

# ---- with a compositor: no outline, and a probe after a full wheel shows nothing.
shaped() { xwininfo -shape -id "$wheel_id" | grep -q 'Window shape extents'; }
unshaped() { ! shaped; }
xcompmgr >/dev/null 2>&1 &
comp=$!
pids+=($comp)
sleep 1.5  # the compositor takes the screen
open_ring shift "files entered the composited wheel" "the composited wheel is drawn"
sleep 0.3
# GTK applies a window's shape when it is shown: look while it is.
check "under a compositor the wheel has no outline" unshaped
xdotool key Escape
sleep 0.1
xdotool mouseup 1
check "Escape hides the composited wheel" wait_for 3 wheel_hidden
sleep 0.5
xdotool mousemove 900 200 mousedown 1
glide 900 200 "$cx" "$cy" 12
sleep 0.4
"$screen" grab $((cx - 160)) $((cy - 160)) 320 320 "$work/comp.ppm"
"$screen" probe 320 320 "$work/comp.ppm" 3000 >"$work/comp-probe.txt" &
probe=$!
sleep 0.1
tap shift
wait "$probe"
xdotool mouseup 1
worst="$(awk '/worst/{print $NF}' "$work/comp-probe.txt")"
check "the composited probe showed nothing, no faded wheel ($(cat "$work/comp-probe.txt"))" \
  test -n "$worst" -a "${worst:-99999}" -le 1000
kill "$comp" 2>/dev/null
sleep 1.5
check "files entered the wheel once the compositor is gone" drag_in shift
sleep 0.3
check "without the compositor the outline is back" shaped
xdotool key Escape
sleep 0.1
xdotool mouseup 1
check "and the wheel hides" wait_for 3 wheel_hidden

alive() { [[ -r /proc/$app/stat ]] && ! grep -q "^[0-9]* (.*) Z" /proc/$app/stat; }
check "the program is still running" alive

echo "--- log"; cat "$log"
echo "--- program output"; grep -v WARNING "$work/out.log"
e2e_summary
