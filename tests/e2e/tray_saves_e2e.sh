#!/usr/bin/env bash
# End-to-end: what the tray changes is saved, or the tray shows what is and says why not; and no
# copy of the token outlives a sign-out. The real program on a private X server and session bus,
# against the fake console on loopback:
# - copies of account.json left by saves killed before their rename (".account.json." and 16 hex
#   digits, each holding the token) are removed at start and at sign-out; a link of that shape and
#   files of other shapes stay, and what the link leads to is never touched;
# - a read-only data folder (a read-only bind mount, so that root cannot write either): a click on
#   "Tự động cập nhật" writes no marker, the item stays ticked and the log says why; a sign-out
#   leaves the account file, the menu still names the user, and the log and a toast say why.
# Usage: tray_saves_e2e.sh PATH/TO/kov_convert PATH/TO/fake_console_server
set -uo pipefail
source "$(dirname "$(readlink -f "$0")")/e2e_lib.sh"
# A mount namespace of its own, for the read-only data folder.
if [[ -z ${KOV_E2E_PRIVATE_MOUNTS:-} ]] && unshare --mount --propagation private true 2>/dev/null; then
  KOV_E2E_PRIVATE_MOUNTS=1 exec unshare --mount --propagation private "$0" "$@"
fi
e2e_private_net "$@"
e2e_programs exe fake -- "$@"

e2e_scratch kov-e2e-tray-saves
e2e_loopback_up
start_xvfb
start_session_bus
start_fake_console
unset KOV_CONSOLE_KEY KOV_USER

token='{"token":"kovk_ana_s3cret","user":"ana"}'
printf '%s' "$token" >"$work/victim.json"
victim_sum="$(sha256sum <"$work/victim.json")"

# start_in HOME NAME: the program with HOME, its output in $work/NAME.out; waits for its tray menu.
start_in() {
  log="$1/.local/state/kov-convert/kovconvert.log"
  HOME="$1" "$exe" >"$work/$2.out" 2>&1 &
  app=$!
  pids+=($app)
  check "$2: the program starts" wait_for 60 logged "Kov Convert started"
  bus_name="$(wait_for 10 menu_bus_name >/dev/null; menu_bus_name)"
  check "$2: the tray menu is exported" test -n "$bus_name"
}
stop_app() {
  local code
  kill -TERM "$app"
  wait "$app"
  code=$?
  check "$1: SIGTERM ends it with 0 (got $code)" test "$code" -eq 0
}

# ---- copies left by killed saves: gone at start and at sign-out.
home="$work/home-copies"
data="$home/.config/kov-convert"
mkdir -p "$data" && chmod 700 "$data"
printf '%s' "$token" >"$data/account.json"
# plant_copies: two copies of the right shape, and entries that are not ours to remove.
plant_copies() {
  (umask 077 && printf '%s' "$token" >"$data/.account.json.0123456789abcdef" &&
    printf '%s' "$token" >"$data/.account.json.fedcba9876543210")
  ln -sfn "$work/victim.json" "$data/.account.json.1111111111111111"
  printf 'not ours' >"$data/.account.json.0123456789ABCDEF"
}
copies() { cd "$data" && ls -A | grep -E '^\.account\.json\.[0-9a-f]{16}$' | tr '\n' ' '; }
plant_copies
start_in "$home" copies
check "start: the copies are gone, the link of their shape stays ($(copies))" test "$(copies)" = ".account.json.1111111111111111 "
check "start: ... and it says how many" logged "start-up: removed 2 copy(ies) of the account file left by unfinished saves"
check "start: the account itself stays signed in" wait_for 10 account_is "Đăng xuất ana"
plant_copies
click_item "Đăng xuất ana"
check "sign-out: the account file goes" wait_for 5 bash -c "! test -e '$data/account.json'"
check "sign-out: the copies go with it ($(copies))" test "$(copies)" = ".account.json.1111111111111111 "
check "sign-out: the menu offers the sign-in" wait_for 5 account_is "Đăng nhập Google (Speak / Text)…"
check "sign-out: nothing is said" test "$(count "not saved")" -eq 0
check "other shapes and the link stay" test -L "$data/.account.json.1111111111111111" -a -f "$data/.account.json.0123456789ABCDEF"
check "what the link leads to is untouched" test "$(sha256sum <"$work/victim.json")" = "$victim_sum"
stop_app copies

# ---- a read-only data folder: nothing can be saved there, and the tray does not pretend.
home="$work/home-read-only"
data="$home/.config/kov-convert"
mkdir -p "$data" && chmod 700 "$data"
printf '%s' "$token" >"$data/account.json"
if [[ -n ${KOV_E2E_PRIVATE_MOUNTS:-} ]] && mount --bind "$data" "$data" && mount -o remount,bind,ro "$data"; then
  start_in "$home" read-only
  check "read-only: signed in" wait_for 10 account_is "Đăng xuất ana"
  check "read-only: automatic update shows on" marked "Tự động cập nhật"
  click_item "Tự động cập nhật"
  check "read-only: the switch that cannot be saved is logged" \
    wait_for 5 logged "auto-update: not saved: $data/auto-update-off: Read-only file system"
  sleep 0.5  # the mark is set right after the line is written
  check "read-only: ... and the item still shows what is saved" marked "Tự động cập nhật"
  check "read-only: no marker" test ! -e "$data/auto-update-off"
  click_item "Đăng xuất ana"
  check "read-only: the sign-out that cannot be saved is logged" \
    wait_for 5 logged "sign-out: not saved: $data/account.json: Read-only file system"
  check "read-only: ... a toast says so" wait_for 10 toast_shown
  check "read-only: the account file stays" test -f "$data/account.json"
  check "read-only: the menu still names the user" account_is "Đăng xuất ana"
  stop_app read-only
  umount "$data"
else
  echo "note: no mount namespace here for a read-only data folder; those cases are left out"
fi

kill -TERM "$console_pid"
wait "$console_pid"
e2e_summary
