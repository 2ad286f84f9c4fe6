#!/usr/bin/env bash
# End-to-end: Speak and Transcribe with the real program, signed in through the environment's console
# key, against the fake console service on loopback. A text file dragged from a GTK 3 drag source onto
# Speak in the action ring gives the console's MP3 beside it; a WAV recording dropped on Transcribe
# gives its transcript beside it. The console key never reaches the log.
# Usage: cloud_speech_e2e.sh PATH/TO/kov_convert PATH/TO/drag_source PATH/TO/fake_console_server
set -uo pipefail
source "$(dirname "$(readlink -f "$0")")/e2e_lib.sh"
e2e_private_net "$@"
e2e_programs exe dragsrc fake -- "$@"

e2e_scratch kov-e2e-cloud
e2e_loopback_up
start_xvfb

folder="$work/my notes"
mkdir -p "$folder"
note="$folder/note.txt"
printf '  The quick brown fox jumps over the lazy dog.\n\n' >"$note"
memo="$folder/voice memo.wav"
ffmpeg -loglevel error -f lavfi -i sine=f=440:d=2 "$memo" || { echo "FAIL: no WAV fixture"; exit 1; }
spoken="$work/spoken.mp3"
ffmpeg -loglevel error -f lavfi -i sine=f=660:d=1 -c:a libmp3lame "$spoken" || { echo "FAIL: no MP3 fixture"; exit 1; }
note_sum="$(sha256sum <"$note")"
memo_sum="$(sha256sum <"$memo")"

key="kovk_e2e_s3cretpart"
start_fake_console --token "$key" --user e2e --audio "$spoken" --polls 1
export KOV_CONSOLE_KEY="$key"

start_program

cx=640; cy=400  # the tap point: the wheel's centre

# ---- Speak: a text file's action ring is Speak (up) and Zip (down).
check "drag source offers the text file" start_drag_source "$note"
open_ring ctrl "the text file entered the action ring" "the page drew the action ring"
drop_on_top_segment
check "the drop on Speak is logged" wait_for 10 logged "drop: Speak on 1 file(s)"
check "the toast is shown" wait_for 15 toast_shown
check "the Speak batch is done without error" wait_for 60 logged "batch done: Speak 1/1 None"
check "the MP3 is beside the text" test -s "$folder/note Voice.mp3"
check "it is the audio the console made" cmp -s "$folder/note Voice.mp3" "$spoken"
wait_for 10 wheel_hidden

# ---- Transcribe: a WAV's action ring is Compress, Compress for Sharing, Remove Metadata, Transcribe
# (216 degrees clockwise from up) and Zip.
check "drag source offers the recording" start_drag_source "$memo"
open_ring ctrl "the recording entered the action ring" "the page drew the action ring"
glide "$cx" "$cy" $((cx - 61)) $((cy + 84)) 8
sleep 0.3
xdotool mouseup 1
check "the drop on Transcribe is logged" wait_for 10 logged "drop: Transcribe on 1 file(s)"
check "the Transcribe batch is done without error" wait_for 60 logged "batch done: Transcribe 1/1 None"
transcript="$folder/voice memo Transcript.txt"
check "the transcript is beside the recording" test -s "$transcript"
memo_size="$(stat -c %s "$memo")"
check "it holds the console's words, trimmed, with one line feed" \
  test "$(cat "$transcript"; echo .)" = "Speech of voice memo.wav ($memo_size bytes).
."

check "the sources are untouched" test "$(sha256sum <"$note")" = "$note_sum" -a "$(sha256sum <"$memo")" = "$memo_sum"
check "nothing else is left beside them" \
  test "$(ls -A "$folder" | sort | tr '\n' '|')" = "note Voice.mp3|note.txt|voice memo Transcript.txt|voice memo.wav|"
check "the console key is not in the log" bash -c "! grep -q -F '$key' '$log' '$work/out.log'"
# Nor in any process the program started (the web views' helpers among them): the program keeps it
# to itself, so nothing it or the desktop launches can pass it on.
descendants() { local c; for c in $(pgrep -P "$1"); do echo "$c"; descendants "$c"; done; }
no_child_holds_key() {
  local pid
  for pid in $(descendants "$app"); do
    if grep -qaF "$key" "/proc/$pid/environ" 2>/dev/null; then echo "process $pid: $(tr '\0' ' ' <"/proc/$pid/cmdline")"; return 1; fi
  done
}
check "the program has started processes of its own" test -n "$(descendants "$app")"
check "no process the program started holds the console key" no_child_holds_key
check "the program is still running" kill -0 "$app"

kill "$console_pid"
wait "$console_pid" 2>/dev/null
check "the console saw the speech request" grep -qx 'POST /v1/kov/tts/render?wait=1' "$work/console.log"
check "the console saw the recording uploaded as it is" grep -qx 'POST /v1/kov/stt?wait=1' "$work/console.log"
check "the console saw the jobs followed" grep -q '^GET /v1/kov/jobs/' "$work/console.log"

echo "--- log"; cat "$log"
echo "--- console"; cat "$work/console.log"
echo "--- program output"; grep -v WARNING "$work/out.log"
e2e_summary
