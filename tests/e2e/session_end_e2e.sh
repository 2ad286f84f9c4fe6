#!/usr/bin/env bash
# End-to-end: the program ends in the middle of a long conversion, and nothing of it is left behind.
# A video that takes long to become WebM (VP9) is dragged from a GTK 3 source onto the wheel's WEBM
# segment, with the real program and tools on a private X server with a tray host. While ffmpeg is
# writing the hidden ".long clip.webm.kovpartial" beside the source, the program is ended:
#   1. "quit" from the tray menu, 2. SIGTERM (a logout, a service manager), 3. kill -9, after which a
#   new start removes the leftovers (the temporary output, and the work folder of the killed run) and
#   a fresh conversion takes the plain name "long clip.webm", 4. the X server goes away.
# Each time: no ffmpeg is left running, no temporary output and no work folder remain, the source is
# untouched; quit and SIGTERM end with code 0 after the batch is logged as cancelled.
# Usage: session_end_e2e.sh PATH/TO/kov_convert PATH/TO/drag_source
set -uo pipefail
source "$(dirname "$(readlink -f "$0")")/e2e_lib.sh"
e2e_private_net "$@"
e2e_programs exe dragsrc -- "$@"

e2e_scratch kov-e2e-session-end
# The program's own temporary folder, so its work folders can be counted.
e2e_private_tmp
start_xvfb
start_tray_host

folder="$work/in put"
mkdir -p "$folder"
fixture="$folder/long clip.mp4"
make_clip() {  # make_clip SECONDS SIZE: the fixture, long enough that VP9 takes far longer to encode
  ffmpeg -y -loglevel error -f lavfi -i "testsrc2=s=$2:r=30:d=$1" -f lavfi -i "sine=f=440:d=$1" \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest "$fixture"
}
make_clip 20 1280x720 || { echo "FAIL: no fixture"; exit 1; }
source_sum="$(sha256sum <"$fixture")"
partial="$folder/.long clip.webm.kovpartial"
only_source() { [[ $(ls -A "$folder") == "long clip.mp4" ]]; }
encoder_running() { pgrep -f -- '^[^ ]*ffmpeg .*long clip\.mp4' >/dev/null; }
no_encoder() { ! encoder_running; }
no_work_folder() { [[ -z $(ls -A "$TMPDIR" | grep '^kov-') ]]; }
gone() { ! kill -0 "$1" 2>/dev/null; }

app=""
start_app() {
  local started; started=$(count "Kov Convert started")
  "$exe" >>"$work/out.log" 2>&1 &
  app=$!
  pids+=($app)
  wait_for 60 grown "Kov Convert started" "$started" && wait_for 10 wheel_hidden
}

# Drags the fixture onto the WEBM segment (an MP4's ring: MOV, WEBM, GIF, MP3, M4A; WEBM is segment 1,
# 72 degrees clockwise from up) and waits until the batch is under way.
convert_to_webm() {
  local drops; drops=$(count "drop: WEBM on 1 file(s)")
  drag_in shift || return 1
  glide "$cx" "$cy" $((cx + 99)) $((cy - 32)) 8
  sleep 0.3
  xdotool mouseup 1
  wait_for 10 grown "drop: WEBM on 1 file(s)" "$drops" && wait_for 3 wheel_hidden
}
under_way() { wait_for 20 test -e "$partial" && wait_for 20 encoder_running; }

ends_within() {  # ends_within SECONDS: the program has ended; its exit code in `code`
  wait_for "$1" gone "$app" || return 1
  wait "$app"
  code=$?
}

left_nothing() {  # left_nothing WHAT
  check "$1: no ffmpeg is left running" wait_for 10 no_encoder
  check "$1: nothing but the source is left beside it" wait_for 5 only_source
  check "$1: no work folder is left" no_work_folder
  check "$1: the source is untouched" test "$(sha256sum <"$fixture")" = "$source_sum"
}

check "the program starts" start_app
check "drag source is up" start_drag_source "$fixture"
cx=640; cy=400  # the wheel's centre

# ---- 1. quit from the tray
check "quit: the conversion is under way" convert_to_webm
check "quit: ffmpeg is writing" under_way
done_before=$(count "batch done: ")
check "quit: chosen from the tray menu" tray_quit "$app"
check "quit: the program ends soon after" ends_within 10
check "quit: exit code 0 (got ${code:-none})" test "${code:-x}" = 0
check "quit: the batch was cancelled first" grown "batch done: WEBM 0/1 None" "$done_before"
left_nothing "quit"

# ---- 2. SIGTERM
check "SIGTERM: the program starts again" start_app
check "SIGTERM: the conversion is under way" convert_to_webm
check "SIGTERM: ffmpeg is writing" under_way
done_before=$(count "batch done: ")
kill -TERM "$app"
check "SIGTERM: the program ends soon after" ends_within 10
check "SIGTERM: exit code 0 (got ${code:-none})" test "${code:-x}" = 0
check "SIGTERM: logged" logged "exit: SIGTERM received"
check "SIGTERM: the batch was cancelled first" grown "batch done: WEBM 0/1 None" "$done_before"
left_nothing "SIGTERM"

# ---- 3. kill -9, then a new start
check "kill -9: the program starts again" start_app
check "kill -9: the conversion is under way" convert_to_webm
check "kill -9: ffmpeg is writing" under_way
killed=$app
# The mark a work folder of the killed run holds: its start time and PID namespace.
killed_mark="$(awk '{print $22}' "/proc/$app/stat") $(readlink "/proc/$app/ns/pid" | tr -dc 0-9)"
kill -KILL "$app"
check "kill -9: the program is gone" ends_within 5
check "kill -9: ffmpeg died with it" wait_for 5 no_encoder
check "kill -9: its temporary output is left" test -e "$partial"
# A work folder as the killed run leaves one behind (this conversion needs none of its own).
mkdir -m 700 "$TMPDIR/kov-$killed-Ab12Cd" && touch "$TMPDIR/kov-$killed-Ab12Cd/scratch"
printf '%s\n' "$killed_mark" >"$TMPDIR/kov-$killed-Ab12Cd/.kov-process"
# Not ours to remove: another program's file of the same pattern in the user's folder.
mkdir -m 700 "$TMPDIR/kov-1-0"
check "kill -9: a new start" start_app
check "kill -9: the leftovers are removed at the start" \
  logged "start-up: removed 1 temporary output(s) and 1 work folder(s) left by earlier runs"
check "kill -9: a live process's work folder is kept" test -d "$TMPDIR/kov-1-0"
rmdir "$TMPDIR/kov-1-0"
left_nothing "kill -9"
# A fresh conversion takes the plain name: a short clip of the same name, so it finishes soon.
make_clip 1 160x120
source_sum="$(sha256sum <"$fixture")"
done_before=$(count "batch done: WEBM 1/1 None")
check "kill -9: a fresh conversion" convert_to_webm
check "kill -9: it finishes" wait_for 60 grown "batch done: WEBM 1/1 None" "$done_before"
check "kill -9: its output takes the plain name" test -s "$folder/long clip.webm"
rm -f "$folder/long clip.webm"

# ---- 4. the X server goes away (the session ends without a word)
make_clip 20 1280x720
source_sum="$(sha256sum <"$fixture")"
check "lost display: the conversion is under way" convert_to_webm
check "lost display: ffmpeg is writing" under_way
kill "${pids[0]}"  # the X server, started first
check "lost display: the program ends soon after" ends_within 10
check "lost display: exit code 1 (got ${code:-none})" test "${code:-x}" = 1
check "lost display: logged" logged "exit: lost the connection to the display"
left_nothing "lost display"

echo "--- log"; cat "$log"
echo "--- program output"; grep -v WARNING "$work/out.log" | tail -n 40
e2e_summary
