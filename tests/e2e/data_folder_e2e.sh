#!/usr/bin/env bash
# End-to-end: the real program with entries planted at "account.json" and "speech-language" in its
# data folder (a link to a victim file, a FIFO, a folder, a file of another user's, and the data
# folder itself another user's), on a private X server and session bus, against the fake console on
# loopback. For each: the program starts and says once in its log why each file is not used; a
# speech language chosen in the tray menu is saved in a file of its own or refused with a log line;
# the victim files never change; and the other user's token, which the fake console would accept,
# is never sent (no usage request reaches the console, while a start signed in with a file of the
# user's own makes one). A choice that cannot be saved leaves the tray's mark on the language Speak
# will use. And a start in a fresh home under umask 022 makes nothing open to others.
# Usage: data_folder_e2e.sh PATH/TO/kov_convert PATH/TO/fake_console_server
set -uo pipefail
source "$(dirname "$(readlink -f "$0")")/e2e_lib.sh"
e2e_private_net "$@"
e2e_programs exe fake -- "$@"

e2e_scratch kov-e2e-data-folder
e2e_loopback_up
start_xvfb
start_session_bus
start_fake_console
unset KOV_CONSOLE_KEY KOV_USER
other=65534  # nobody, for the files and folders of another user's (as root only)
me="$(id -u)"

# The token the fake console accepts: signed in with it, the tray would show the day's usage.
their_account='{"token":"kovk_ana_s3cret","user":"ana"}'
printf '%s' "$their_account" >"$work/victim.json"
printf 'vi' >"$work/victim.lang"
victims() { cd "$work" && sha256sum victim.json victim.lang; }
before="$(victims)"

# plant KIND DATA: puts KIND at both names in the data folder DATA.
plant() {
  local name victim
  for name in account.json speech-language; do
    victim="$work/victim.json"
    [[ $name == speech-language ]] && victim="$work/victim.lang"
    case "$1" in
      link) ln -s "$victim" "$2/$name" ;;
      fifo) mkfifo "$2/$name" ;;
      folder) mkdir -p "$2/$name/inside" ;;
      theirs) cp "$victim" "$2/$name" && chown "$other:$other" "$2/$name" ;;
      their-folder) cp "$victim" "$2/$name" && chown -R "$other:$other" "$2" && chmod 777 "$2" ;;
    esac
  done
}

# case_run KIND WHY SAVED: a start with KIND planted; both files are refused with WHY (a log
# line's end); a language chosen in the tray is saved ("yes") or refused ("no").
case_run() {
  local kind="$1" why="$2" saved="$3" home data first code
  home="$work/home-$kind"
  data="$home/.config/kov-convert"
  mkdir -p "$data"
  plant "$kind" "$data"
  log="$home/.local/state/kov-convert/kovconvert.log"
  HOME="$home" "$exe" >"$work/$kind.out" 2>&1 &
  first=$!
  app=$first
  pids+=($first)
  check "$kind: the program starts" wait_for 60 logged "Kov Convert started"
  check "$kind: the account file is refused once, saying why" test "$(count "account: not read: ")" -eq 1
  check "$kind: ... $why" logged "account: not read: $data$([[ $kind == their-folder ]] || echo /account.json) $why"
  check "$kind: the language file too" \
    logged "speech language: not read: $data$([[ $kind == their-folder ]] || echo /speech-language) $why"
  bus_name="$(wait_for 10 menu_bus_name >/dev/null; menu_bus_name)"
  check "$kind: the tray menu is exported" test -n "$bus_name"
  check "$kind: signed out" account_is "Đăng nhập Google (Speak / Text)…"
  click_item Japanese
  if [[ $saved == yes ]]; then
    check "$kind: a language choice is saved in a file of the user's own" wait_for 5 file_holds "$data/speech-language" ja
    check "$kind: ... private" test "$(stat -c '%a %u %F' "$data/speech-language")" = "600 $me regular file"
  else
    check "$kind: a language choice that cannot be saved is logged" wait_for 5 logged "speech language: not saved: "
    # Nothing readable is stored, so Speak keeps the source language: the mark says so.
    sleep 0.5  # the marks are set right after the line is written
    check "$kind: ... and the tray marks the language Speak will use" wait_for 5 marked "Giữ ngôn ngữ gốc"
    check "$kind: ... not the choice" wait_for 5 unmarked Japanese
  fi
  kill -TERM "$first"
  wait "$first"
  code=$?
  check "$kind: SIGTERM ends it with 0 (got $code)" test "$code" -eq 0
  check "$kind: nothing the links lead to changed" test "$(victims)" = "$before"
}

# A fresh home under umask 022: a language chosen in the tray is saved, and every folder the
# program made (the base folders above its own included) is the user's alone; nothing it made is
# open to others' writes; the web engine keeps nothing on disk.
home="$work/home-fresh"
mkdir -p "$home"
log="$home/.local/state/kov-convert/kovconvert.log"
(umask 022 && exec env HOME="$home" "$exe" >"$work/fresh.out" 2>&1) &
app=$!
pids+=($app)
check "fresh home: the program starts" wait_for 60 logged "Kov Convert started"
bus_name="$(wait_for 10 menu_bus_name >/dev/null; menu_bus_name)"
click_item Japanese
check "fresh home: the choice is saved" wait_for 5 file_holds "$home/.config/kov-convert/speech-language" ja
check "fresh home: ... and marked" wait_for 5 marked Japanese
sleep 2  # the pages have long been loaded: what the web engine would keep is there by now
kill -TERM "$app"
wait "$app"
modes="$(cd "$home" && find . -mindepth 1 -printf '%y %m %p\n' | sort -k3)"
echo "$modes"
check "fresh home: every folder it made is 0700" test -z "$(awk '$1 == "d" && $2 != 700' <<<"$modes")"
check "fresh home: nothing it made is writable by others" test -z "$(awk '$1 != "d" && $2 ~ /[2367].$|[2367]$/' <<<"$modes")"
check "fresh home: its own records are private" test -z "$(grep -E 'kov-convert/[^/]+$' <<<"$modes" | awk '$1 == "f" && $2 != 600')"
check "fresh home: the web engine kept nothing on disk" test -z "$(grep -iE 'kov_convert|webkit|hsts|\.cache' <<<"$modes")"

case_run link "is a link" yes
case_run fifo "is not a regular file" yes
case_run folder "is not a regular file" no
if ((me == 0)); then
  case_run theirs "is not this user's own" yes
  case_run their-folder "is not this user's own" no
  check "the other user's folder got nothing of ours" \
    test "$(ls -A "$work/home-their-folder/.config/kov-convert" | tr '\n' ' ')" = "account.json speech-language "
else
  echo "note: files of another user's need root; those cases are left out"
fi

# The same account in a file of the user's own signs in: the console sees the usage request.
home="$work/home-own"
mkdir -p "$home/.config/kov-convert"
printf '%s' "$their_account" >"$home/.config/kov-convert/account.json"
log="$home/.local/state/kov-convert/kovconvert.log"
HOME="$home" "$exe" >"$work/own.out" 2>&1 &
app=$!
pids+=($app)
check "own: the program starts" wait_for 60 logged "Kov Convert started"
check "own: nothing is refused" test "$(count "not read: ")" -eq 0
bus_name="$(wait_for 10 menu_bus_name >/dev/null; menu_bus_name)"
check "own: signed in, the tray shows the day's usage" wait_for 10 usage_shown
kill -TERM "$app"
wait "$app"

kill -TERM "$console_pid"
wait "$console_pid"
check "the console saw one usage request, the signed-in start's" test "$(grep -c '^GET /v1/kov/me$' "$work/console.log")" -eq 1

e2e_summary
