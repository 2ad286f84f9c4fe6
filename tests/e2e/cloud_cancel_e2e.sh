#!/usr/bin/env bash
# End-to-end: a console service that takes the speech request and never answers. A text file dragged
# onto Speak starts the job and the toast; the console stays silent; the toast's × ends the job at once
# (logged as Speak, nothing done, no error), with nothing left beside the source, and the job queue is
# free again: a PNG dropped on JPG right after converts. The program keeps running.
# Usage: cloud_cancel_e2e.sh PATH/TO/kov_convert PATH/TO/drag_source PATH/TO/fake_console_server
set -uo pipefail
source "$(dirname "$(readlink -f "$0")")/e2e_lib.sh"
e2e_private_net "$@"
e2e_programs exe dragsrc fake -- "$@"

e2e_scratch kov-e2e-cloud-cancel
e2e_loopback_up
screen_w=1280
screen_h=800
start_xvfb "$screen_w" "$screen_h"

folder="$work/my notes"
mkdir -p "$folder"
note="$folder/note.txt"
printf 'The quick brown fox jumps over the lazy dog.\n' >"$note"
photo="$folder/photo.png"
ffmpeg -loglevel error -f lavfi -i testsrc2=s=320x240 -frames:v 1 "$photo" || { echo "FAIL: no PNG fixture"; exit 1; }
note_sum="$(sha256sum <"$note")"

key="kovk_e2e_s3cretpart"
start_fake_console --token "$key" --user e2e --silent /v1/kov/tts/
export KOV_CONSOLE_KEY="$key"

start_program

cx=640; cy=400  # the tap point: the wheel's centre
partial_written() { [[ -e "$folder/.note Voice.mp3.kovpartial" ]]; }

# ---- Speak against the silent console: a text file's action ring is Speak (up) and Zip (down).
check "drag source offers the text file" start_drag_source "$note"
open_ring ctrl "the text file entered the action ring" "the page drew the action ring"
drop_on_top_segment
check "the drop on Speak is logged" wait_for 10 logged "drop: Speak on 1 file(s)"
check "the toast is shown" wait_for 15 toast_shown
check "the job has made its temporary" wait_for 15 partial_written
sleep 2  # the console says nothing
check "the job is still waiting for the console" test "$(count "batch done: ")" -eq 0

# The toast's × (see cancel_toast_e2e.sh): the last item of its row, 22 px from the card's right.
info="$(x_window_info 376)"
tx="$(awk '/Absolute upper-left X:/{print $4}' <<<"$info")"
ty="$(awk '/Absolute upper-left Y:/{print $4}' <<<"$info")"
xdotool mousemove $((${tx:-0} + 376 - 8 - 14 - 9)) $((${ty:-0} + 40))
sleep 0.3
clicked=$SECONDS
xdotool click 1
check "the batch ends within two seconds of the click" wait_for 2 logged "batch done: "
check "it ends at all" wait_for 10 logged "batch done: "
echo "note: the batch ended $((SECONDS - clicked)) s after the click"
done_line="$(grep -F "batch done: " "$log" | head -n1)"
check "the batch is logged as Speak, nothing done, no error: '$done_line'" \
  test "$done_line" = "$(grep -o '^.*batch done: ' <<<"$done_line")Speak 0/1 None"
check "no job failure is logged" test "$(count "job failed: ")" -eq 0
only_sources() { [[ $(ls -A "$folder" | sort | tr '\n' '|') == "note.txt|photo.png|" ]]; }
check "nothing but the sources is left beside them" wait_for 5 only_sources
wait_for 10 wheel_hidden

# ---- The queue is free: a PNG's conversion ring has JPG straight up.
check "drag source offers the photo" start_drag_source "$photo"
open_ring shift "the photo entered the wheel" "the page drew the wheel"
drop_on_top_segment
check "the drop on JPG is logged" wait_for 10 logged "drop: JPG on 1 file(s)"
check "the JPG batch is done without error" wait_for 30 logged "batch done: JPG 1/1 None"
check "the JPG is beside the photo" test -s "$folder/photo.jpg"
check "the text is untouched" test "$(sha256sum <"$note")" = "$note_sum"
check "the console key is not in the log" bash -c "! grep -q -F '$key' '$log' '$work/out.log'"
check "the program is still running" kill -0 "$app"

kill "$console_pid"
wait "$console_pid" 2>/dev/null
check "the console got the one speech request" test "$(grep -c '^POST /v1/kov/tts/render?wait=1$' "$work/console.log")" -eq 1

echo "--- log"; cat "$log"
echo "--- console"; cat "$work/console.log"
echo "--- program output"; grep -v WARNING "$work/out.log"
e2e_summary
