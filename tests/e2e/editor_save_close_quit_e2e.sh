#!/usr/bin/env bash
# End-to-end: what the user does while the editor saves a 6000 x 4000 photo on its background, on a
# desktop without a compositor (openbox alone), each case on a photo of its own:
# (a) a Crop is dropped during the save and its window closed with the title bar's button;
# (b) the save's own window is closed with the title bar's button;
# (c) a Crop is dropped, Escape hides it, and Quit is chosen from the tray;
# (d) Quit is chosen from the tray during the save, and then again;
# (e) the program is sent SIGTERM (the end of the desktop session) during the save.
# Each ends in the picture written at full size and its toast, or in the loss told in the log; never
# in a partial file, and never in a silent exit.
# Usage: editor_save_close_quit_e2e.sh PATH/TO/kov_convert PATH/TO/drag_source
set -uo pipefail
here="$(dirname "$(readlink -f "$0")")"
source "$here/e2e_lib.sh"
e2e_private_net "$@"
e2e_programs exe dragsrc -- "$@"
e2e_scratch kov-e2e-editor-save-close
e2e_private_tmp
start_xvfb 1280 800
start_openbox
start_tray_host

# A green photo with grain, so that its PNG takes real work to encode, and a magenta one to crop.
mkdir -p "$work/fixtures"
make_grainy_photo "$work/fixtures/photo.jpg" &&
  ffmpeg -loglevel error -f lavfi -i color=c=0xff00ff:s=800x600 -frames:v 1 -q:v 2 "$work/fixtures/other.jpg" ||
  { echo "FAIL: no fixtures"; exit 1; }
other="$work/fixtures/other.jpg"

editor_off_screen() { [[ $(map_state 500) != IsViewable ]]; }  # hidden, or gone
editor_gone() { [[ -z $(editor_id) ]]; }
crop_shown() { editor_shown && shows 255 0 255 40; }
# The folder of a case holds its photo and, when saved, the photo with its background: nothing else.
folder_is() { [[ $(ls -A "$1" | tr '\n' '|') == "$2" ]]; }
full_size() { [[ $(vipsheader -f width "$1" 2>/dev/null)x$(vipsheader -f height "$1" 2>/dev/null) == 6960x4960 ]]; }

cx=1080; cy=400  # the tap point: the wheel's centre, right of where openbox places the editor

# Drops go to the action ring of one image: Crop is segment 2 of 6 (drop_on 90 52), Add Background
# segment 3 (drop_on 0 104).

# start_save CASE: the case's own photo on Add Background, saved with Enter once the page shows it.
start_save() {
  mkdir -p "$work/$1"
  cp "$work/fixtures/photo.jpg" "$work/$1/photo.jpg"
  photo="$work/$1/photo.jpg"
  saved="$work/$1/photo With Background.png"
  local saves
  saves=$(count " saves 1 image(s)")
  check "$1: the drag source offers the photo" start_drag_source "$photo"
  check "$1: the photo is dropped on Add Background" drop_on 0 104
  check "$1: the editor shows the photo on its background" wait_for 60 shows 0 255 0 40
  xdotool key Return
  check "$1: the save starts" wait_for 10 grown " saves 1 image(s)" "$saves"
  sleep 1.5
  check "$1: the save is under way" test ! -e "$saved"
}

# drop_crop CASE: the magenta photo dropped on Crop beside the save.
drop_crop() {
  check "$1: the drag source offers the other photo" start_drag_source "$other"
  check "$1: the other photo is dropped on Crop" drop_on 90 52
  check "$1: the Crop is shown" wait_for 20 crop_shown
}

# close_editor CASE: the title bar's close button (openbox draws it at the right end of the title bar,
# just above the client area).
close_editor() {
  local ex ey
  ex="$(x_window_info 500 | awk '/Absolute upper-left X:/{print $4}')"
  ey="$(x_window_info 500 | awk '/Absolute upper-left Y:/{print $4}')"
  xdotool mousemove $((ex + 500 - 11)) $((ey - 11)) click 1
  check "$1: the close button hides the editor" wait_for 5 editor_off_screen
}

# saved_and_told CASE EDIT HOW [ending]: the picture written at full size, the log's word of it, and its
# toast unless the program is ending.
saved_and_told() {
  check "$1: the photo is saved with its background" wait_for 180 test -s "$saved"
  check "$1: the saved picture is full size" wait_for 10 full_size "$saved"
  check "$1: the log tells the save ended $3" wait_for 10 logged "editor: edit $2 done, 1 image(s) saved $3"
  [[ ${4:-} == ending ]] || check "$1: its toast is shown" wait_for 10 toast_shown
  check "$1: nothing else is left in the photo's folder" folder_is "$work/$1" "photo With Background.png|photo.jpg|"
}

# ended_with_zero CASE: the program ended, with exit code 0.
ended_with_zero() {
  check "$1: the program ends" wait_for 30 app_exited
  wait "$app"
  local code=$?
  check "$1: it ended with 0 (got $code)" test "$code" -eq 0
  app=""
}

# not_saved_and_told CASE EDIT N: nothing of the picture left, and the log says what was not saved (the
# log had N such lines before: every program of this script writes to it).
not_saved_and_told() {
  check "$1: nothing of the picture is left ($(ls -A "$work/$1" | tr '\n' ' '))" folder_is "$work/$1" "photo.jpg|"
  check "$1: the log says what was not saved" \
    grown "exit: edit $2 not saved: 0 of 1 image(s) written; not written: photo.jpg" "$3"
}
unsaved() { count "exit: edit 1 not saved: 0 of 1 image(s) written; not written: photo.jpg"; }

# ---- one program for (a), (b) and (c)
start_program

# (a) the later edit's window closed: the Crop ends, the save goes on and is told.
start_save "(a)"
drop_crop "(a)"
close_editor "(a)"
check "(a): the log tells the close, and the save going on" \
  wait_for 5 logged "editor: window closed by the user; 1 save(s) go on"
check "(a): the Crop is cancelled" wait_for 5 logged "editor: edit 2 cancelled (its window was closed)"
check "(a): the toast shows the save's progress" wait_for 5 toast_shown
saved_and_told "(a)" 1 "beside a later edit"
check "(a): the window goes once the save has ended" wait_for 10 editor_gone
check "(a): the program runs on" app_running

# (b) the save's own window closed: the save goes on and is told.
start_save "(b)"
close_editor "(b)"
check "(b): the log tells the close, and the save going on" \
  wait_for 5 logged "editor: window closed by the user; 1 save(s) go on" 2
check "(b): the toast shows the save's progress" wait_for 5 toast_shown
saved_and_told "(b)" 3 "with its window closed"
check "(b): the window goes once the save has ended" wait_for 10 editor_gone
check "(b): the program runs on" app_running

# (c) Escape on a Crop beside the save, then Quit: the program waits for the save, then ends.
start_save "(c)"
drop_crop "(c)"
xdotool key Escape
check "(c): Escape hides the Crop" wait_for 5 editor_off_screen
check "(c): the toast shows the save going on out of sight" wait_for 5 toast_shown
waits=$(count "exit: quit waits for 1 save(s) under way")
check "(c): quit is chosen from the tray" tray_choose Up grown "exit: quit waits for 1 save(s) under way" "$waits"
sleep 2
check "(c): the program waits for the save" app_running
saved_and_told "(c)" 4 "beside a later edit" ending
check "(c): the log tells the wait ended" logged "exit: the saves under way have ended"
ended_with_zero "(c)"

# ---- (d) Quit, then Quit again: the save is stopped and what was not saved is logged.
start_program
start_save "(d)"
waits=$(count "exit: quit waits for 1 save(s) under way")
check "(d): quit is chosen from the tray" tray_choose Up grown "exit: quit waits for 1 save(s) under way" "$waits"
check "(d): the toast says the program waits" wait_for 5 toast_shown
check "(d): the editor still shows the save" editor_shown
sleep 1
check "(d): the program waits for the save" app_running
before=$(unsaved)
check "(d): quit is chosen again" tray_choose Up app_exited
check "(d): the log tells the second quit" logged "exit: quit again: the saves under way are stopped"
ended_with_zero "(d)"
not_saved_and_told "(d)" 1 "$before"

# ---- (e) SIGTERM: the save is stopped and what was not saved is logged.
start_program
start_save "(e)"
before=$(unsaved)
kill -TERM "$app"
check "(e): the log tells the signal" wait_for 10 logged "exit: SIGTERM received"
ended_with_zero "(e)"
not_saved_and_told "(e)" 1 "$before"

echo "--- log"; cat "$log"
echo "--- program output"; grep -v WARNING "$work/out.log"
e2e_summary
