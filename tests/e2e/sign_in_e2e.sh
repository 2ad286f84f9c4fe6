#!/usr/bin/env bash
# End-to-end: the browser sign-in with the real program, signed out, against the fake console service on
# loopback. A text file dragged onto Speak shows the sign-in toast and opens the "browser": a stand-in
# for xdg-open on PATH that fetches the start address as a browser would and opens the console's
# "kovconvert://auth?code=…" through the real registered handler, so the address reaches the running
# program as a second start. The token exchange checks PKCE, "account.json" appears with mode 0600, the
# parked Speak job leaves its MP3 beside the source, and the tray names the user with the day's usage.
# The tray is seen both ways it exists: its menu as the ayatana indicator exports it over D-Bus
# (dbusmenu, read and clicked as a tray host does) and the fallback icon in an XEmbed tray host, whose
# menu signs out by a real click.
# Usage: sign_in_e2e.sh PATH/TO/kov_convert PATH/TO/drag_source PATH/TO/fake_console_server
set -uo pipefail
source "$(dirname "$(readlink -f "$0")")/e2e_lib.sh"
e2e_private_net "$@"
e2e_programs exe dragsrc fake -- "$@"

e2e_scratch kov-e2e-sign-in
e2e_loopback_up
start_xvfb
start_tray_host
# No tray host watches the session bus, so the icon itself falls back to the XEmbed tray above.
start_session_bus

folder="$work/my notes"
mkdir -p "$folder"
note="$folder/note.txt"
printf 'Xin chào. The quick brown fox jumps over the lazy dog.\n' >"$note"
note_sum="$(sha256sum <"$note")"
spoken="$work/spoken.mp3"
ffmpeg -loglevel error -f lavfi -i sine=f=660:d=1 -c:a libmp3lame "$spoken" || { echo "FAIL: no MP3 fixture"; exit 1; }

start_fake_console --sign-in-user lan --audio "$spoken" --polls 1
unset KOV_CONSOLE_KEY KOV_USER

# The "browser": records the address, follows it at the console without following the redirect, and
# opens where it points through the system's real opener (our registered handler), in the background
# as a browser does.
mkdir -p "$work/bin"
cat >"$work/bin/xdg-open" <<'STUB'
#!/bin/sh
printf '%s\n' "$1" >>"$KOV_E2E_WORK/browser.log"
case "$1" in http://*|https://*) ;; *) exit 0 ;; esac
location="$(curl -s -o /dev/null -D - "$1" | tr -d '\r' | sed -n 's/^[Ll]ocation: //p')"
printf '%s\n' "$location" >"$KOV_E2E_WORK/callback.url"
/usr/bin/xdg-open "$location" >/dev/null 2>&1 &
STUB
chmod 755 "$work/bin/xdg-open"
export KOV_E2E_WORK="$work"
export PATH="$work/bin:$PATH"

start_program

# ---- the tray menu as the indicator exports it over D-Bus
bus_name="$(wait_for 10 menu_bus_name >/dev/null; menu_bus_name)"
check "the indicator exports its menu on the session bus" test -n "$bus_name"
sign_in_label="Đăng nhập Google (Speak / Text)…"
check "signed out, the account item offers the sign-in" account_is "$sign_in_label"
check "the usage item is empty and disabled" usage_empty
check "the languages submenu keeps the source language" marked "Giữ ngôn ngữ gốc"

# A speech language chosen through the exported menu: stored in the file and marked alone.
click_item Japanese
lang_file="$HOME/.config/kov-convert/speech-language"
check "a click on Japanese stores ja" wait_for 5 file_holds "$lang_file" ja
check "Japanese carries the mark" wait_for 5 marked Japanese
check "the source-language entry lost it" unmarked "Giữ ngôn ngữ gốc"
click_item "Giữ ngôn ngữ gốc"
check "keeping the source language empties the file" wait_for 5 file_holds "$lang_file" ""
check "and moves the mark back" wait_for 5 marked "Giữ ngôn ngữ gốc"

# ---- signed out, a text file dropped on Speak: parked, the sign-in toast, the browser
cx=640; cy=400  # the tap point: the wheel's centre
check "drag source offers the text file" start_drag_source "$note"
open_ring ctrl "the text file entered the action ring" "the page drew the action ring"
# A text file's action ring: Speak (up) and Zip (down).
drop_on_top_segment
check "the drop on Speak is logged" wait_for 10 logged "drop: Speak on 1 file(s)"
check "the sign-in toast is shown" wait_for 15 toast_shown
check "the browser is opened" wait_for 10 logged "sign-in: opening browser"
check "the browser got the console's start address" wait_for 10 test -s "$work/browser.log"
start_address="$(head -n1 "$work/browser.log")"
check "it carries the redirect, the S256 challenge and the state" \
  bash -c "[[ \$0 =~ ^$KOV_CONSOLE_URL/v1/kov/auth/google/start\?redirect_uri=kovconvert%3A%2F%2Fauth\&code_challenge=[A-Za-z0-9_-]{43}\&state=[A-Za-z0-9_-]{43}\$ ]]" "$start_address"
check "the console sent the browser back to the program" wait_for 10 grep -q '^kovconvert://auth?code=' "$work/callback.url"
check "the address arrived as a second start" wait_for 20 logged "second launch: already running"
check "the sign-in completed and was saved" wait_for 20 logged "sign-in: ok (lan), saved: true"
account_file="$HOME/.config/kov-convert/account.json"
check "account.json exists with mode 0600" test "$(stat -c %a "$account_file" 2>/dev/null)" = 600
check "its folder is private" test "$(stat -c %a "$(dirname "$account_file")" 2>/dev/null)" = 700
check "it names the signed-in user" grep -q '"user":"lan"' "$account_file"

check "the parked Speak job ran by itself" wait_for 60 logged "batch done: Speak 1/1 None"
check "the MP3 is beside the text" test -s "$folder/note Voice.mp3"
check "it is the audio the console made" cmp -s "$folder/note Voice.mp3" "$spoken"
check "the source is untouched" test "$(sha256sum <"$note")" = "$note_sum"
check "the tray names the user" wait_for 10 account_is "Đăng xuất lan"
check "the usage line shows the day's usage" wait_for 10 usage_shown
echo "usage line: $(usage_label)"

callback="$(head -n1 "$work/callback.url")"
token="$(sed 's/.*"token":"\([^"]*\)".*/\1/' "$account_file")"
code="$(sed 's/.*code=\([^&#]*\).*/\1/' <<<"$callback")"
state="$(sed 's/.*state=\([^&#]*\).*/\1/' <<<"$callback")"
check "neither the address, the code, the state nor the token is in the log" \
  bash -c "! grep -q -F -e \"\$1\" -e \"\$2\" -e \"\$3\" -e \"\$4\" '$log' '$work/out.log'" _ "$callback" "$code" "$state" "$token"

# ---- signing out through the fallback icon's menu: a real click in the XEmbed tray host
# Down from nothing selected lands on the menu's first entry, the account item.
check "the fallback icon is docked in the tray host" wait_for 10 tray_icon
tray_choose Down test ! -e "$account_file"
check "signing out removes account.json" test ! -e "$account_file"
check "the account item offers the sign-in again" wait_for 10 account_is "$sign_in_label"
check "the usage item is empty again" wait_for 5 usage_empty
check "the program is still running" kill -0 "$app"

kill "$console_pid"
wait "$console_pid" 2>/dev/null
check "the console saw the browser's start" grep -q '^GET /v1/kov/auth/google/start?' "$work/console.log"
check "the console saw one token exchange" test "$(grep -c '^POST /v1/kov/auth/token$' "$work/console.log")" -eq 1
check "the console saw the speech request" grep -qx 'POST /v1/kov/tts/render?wait=1' "$work/console.log"

echo "--- log"; cat "$log"
echo "--- browser"; cat "$work/browser.log"
echo "--- console"; cat "$work/console.log"
echo "--- program output"; grep -v WARNING "$work/out.log"
e2e_summary
