#!/usr/bin/env bash
# End-to-end: the real program on logins that give it long or missing folders and a hostile
# neighbourhood, on a private X server:
# - a HOME of 200 characters and no XDG_RUNTIME_DIR (su, sudo -i, a container login), and an
#   XDG_RUNTIME_DIR of 120 characters: the first start runs, a second one hands its file over;
# - DISPLAY values of 60 and 200 characters: each starts, and a second start hands over;
# - a start-up error with standard error a pipe nobody reads: it exits 101, not killed by SIGPIPE;
# - a state folder of another user's: nothing of ours goes into it;
# - links and FIFOs planted in the state and data folders: it starts, hands over, and nothing they
#   lead to changes;
# - an empty HOME, with and without XDG_RUNTIME_DIR: it counts as unset, so the program's folders go
#   to the home the user database names (a scratch file system mounted over it), never into the
#   working folder; a start that cannot run exits 101 saying what it could not use and why;
# - a relative HOME: refused like an empty one, and said so in the log;
# - as root, a HOME of another user's (sudo without -H) full of planted links (its state folder's
#   parent, its applications folder, xdg-mime's temporary of mimeapps.list): refused and said so;
#   nothing is written in it or where its links lead, and the program's folders, its desktop entry
#   and mimeapps.list go to the user database's home.
# Usage: logins_e2e.sh PATH/TO/kov_convert
set -uo pipefail
source "$(dirname "$(readlink -f "$0")")/e2e_lib.sh"
# A mount namespace of its own, so that the user database's home can be a scratch file system.
if [[ -z ${KOV_E2E_PRIVATE_MOUNTS:-} ]] && unshare --mount --propagation private true 2>/dev/null; then
  KOV_E2E_PRIVATE_MOUNTS=1 exec unshare --mount --propagation private "$0" "$@"
fi
e2e_private_net "$@"
e2e_programs exe -- "$@"

e2e_scratch kov-e2e-logins
start_xvfb
ffmpeg -loglevel error -f lavfi -i color=c=red:s=32x32 -frames:v 1 "$work/handed.png" || { echo "FAIL: no fixture"; exit 1; }

# long_folder BASE LENGTH: a folder path of at least LENGTH characters under BASE, made private.
long_folder() {
  local p="$1" c
  for c in a b c d e f; do
    ((${#p} >= $2)) && break
    p="$p/$(printf "$c%.0s" {1..50})"
  done
  mkdir -p "$p" && chmod 700 "$p" && echo "$p"
}

# run_and_hand_over WHAT ENV...: the program started with ENV set (env's own syntax), logging
# "Kov Convert started"; a second start with the same ENV and a file hands over and exits 0; the
# first logs it and ends with 0 on SIGTERM. `log` names the log to look in.
run_and_hand_over() {
  local what="$1" first code
  shift
  env "$@" "$exe" >"$work/first.out" 2>&1 &
  first=$!
  pids+=($first)
  check "$what: the first start runs (log $log)" wait_for 60 logged "Kov Convert started"
  env "$@" "$exe" "$work/handed.png" >"$work/second.out" 2>&1
  code=$?
  check "$what: the second start hands over and exits 0 (got $code: $(head -c 300 "$work/second.out"))" \
    test "$code" -eq 0
  check "$what: the first logs the hand-over" wait_for 10 logged "second launch: already running"
  kill -TERM "$first"
  wait "$first"
  code=$?
  check "$what: the first ends with 0 (got $code)" test "$code" -eq 0
}

# ---- a HOME of 200 characters, no runtime folder: the socket goes to the state folder.
long_home="$(long_folder "$work/home-a" 200)"
log="$long_home/.local/state/kov-convert/kovconvert.log"
run_and_hand_over "a HOME of ${#long_home} characters" -u XDG_RUNTIME_DIR HOME="$long_home"
check "the socket's folder is private" test "$(stat -c %a "$long_home/.local/state/kov-convert/instance")" = 700

# ---- a runtime folder of 120 characters.
long_runtime="$(long_folder "$work/run-b" 120)"
log="$HOME/.local/state/kov-convert/kovconvert.log"
run_and_hand_over "an XDG_RUNTIME_DIR of ${#long_runtime} characters" XDG_RUNTIME_DIR="$long_runtime"
check "the socket went to that runtime folder" bash -c "ls '$long_runtime' | grep -q '\.lock$'"

# ---- DISPLAY values of 60 and 200 characters (a remote server's long host name, or leading zeros):
# the socket's name carries a digest of them, so each starts and hands over.
# A home of its own for each, so that the log's "Kov Convert started" is this start's.
for length in 60 200; do
  long_display=":$(printf '0%.0s' $(seq $((length - 1 - ${#DISPLAY} + 1))))${DISPLAY#:}"
  log="$work/home-display-$length/.local/state/kov-convert/kovconvert.log"
  run_and_hand_over "a DISPLAY of ${#long_display} characters" DISPLAY="$long_display" HOME="$work/home-display-$length"
done

# ---- a start-up error told on a standard error nobody reads: the socket's folder is a link.
home_c="$work/home-c"
mkdir -p "$home_c/.local/state/kov-convert" "$work/elsewhere"
ln -s "$work/elsewhere" "$home_c/.local/state/kov-convert/instance"
code="$(env -u XDG_RUNTIME_DIR HOME="$home_c" python3 -c '
import os, subprocess, sys
r, w = os.pipe()
os.close(r)  # the reader is gone before the program writes
print(subprocess.run([sys.argv[1]], stderr=w, stdout=subprocess.DEVNULL, timeout=60).returncode)' "$exe")"
check "a start-up error on a closed pipe exits 101 (got $code)" test "$code" = 101
env -u XDG_RUNTIME_DIR HOME="$home_c" "$exe" 2>"$work/error.out"
code=$?
check "and on a terminal it says why (exit $code: $(cat "$work/error.out"))" \
  grep -qF "the single-instance folder $home_c/.local/state/kov-convert/instance is a link, not a folder" "$work/error.out"

# ---- a state folder that is another user's (a link to it): no log file and no single-instance
# folder go into it; without a runtime folder the start says why, with one it runs.
if (($(id -u) == 0)); then
  home_e="$work/home-e"
  mkdir -p "$home_e/.local/state" "$work/theirs"
  chown 65534:65534 "$work/theirs" && chmod 777 "$work/theirs"
  ln -s "$work/theirs" "$home_e/.local/state/kov-convert"
  env -u XDG_RUNTIME_DIR HOME="$home_e" "$exe" 2>"$work/error.out"
  code=$?
  check "without a runtime folder, a state folder of another user's stops the start (exit $code)" test "$code" = 101
  check "and it says why (exit $code: $(cat "$work/error.out"))" \
    grep -qF "(XDG_RUNTIME_DIR is not set; $home_e/.local/state/kov-convert is not this user's own)" "$work/error.out"
  log="$work/first.out"
  run_and_hand_over "a state folder of another user's, with a runtime folder" HOME="$home_e"
  check "nothing of ours went into their folder" test -z "$(ls -A "$work/theirs")"
fi

# ---- links and FIFOs planted in the state and data folders.
home_d="$work/home-d"
state="$home_d/.local/state/kov-convert"
data="$home_d/.config/kov-convert"
mkdir -p "$state" "$data" "$work/victim-folder"
echo "victim" >"$work/victim.txt"
# Named like the record of an ended run, which the start-up sweep reads and removes in its folder.
ended="$(sh -c 'echo $$')"
echo "victim's own" >"$work/victim-folder/partials-$ended-1"
chmod 755 "$work/victim-folder"
ln -s "$work/victim.txt" "$state/kovconvert.log"
ln -s "$work/victim-folder" "$state/partials"
mkfifo "$data/update-attempt"
victims="$(cd "$work" && sha256sum victim.txt victim-folder/*; stat -c %a victim-folder; ls -A victim-folder)"
# The log is a link, so the program's lines are read on its standard error.
log="$work/first.out"
run_and_hand_over "planted links and FIFOs" HOME="$home_d"
check "nothing the links lead to changed" test "$(cd "$work" && sha256sum victim.txt victim-folder/*; stat -c %a victim-folder; ls -A victim-folder)" = "$victims"
check "the planted entries are still what they were" test -L "$state/kovconvert.log" -a -L "$state/partials" -a -p "$data/update-attempt"

# ---- an empty HOME: the home from the user database, here a scratch file system over it.
db_home="$(getent passwd "$(id -u)" | cut -d: -f6)"
if [[ -n ${KOV_E2E_PRIVATE_MOUNTS:-} && $db_home == /* ]] && mkdir -p "$db_home" &&
  mount -t tmpfs -o mode=0700 kov-e2e-home "$db_home"; then
  cwd="$work/working-folder"
  mkdir -p "$cwd"
  log="$db_home/.local/state/kov-convert/kovconvert.log"
  cd "$cwd" || exit 1
  run_and_hand_over "an empty HOME" HOME=
  check "its folders went to the database's home $db_home" test -d "$db_home/.local/state/kov-convert"
  rm -f "$log"
  run_and_hand_over "an empty HOME and no XDG_RUNTIME_DIR" -u XDG_RUNTIME_DIR HOME=
  check "the socket's folder is in the database's home" test "$(stat -c %a "$db_home/.local/state/kov-convert/instance")" = 700
  check "nothing was made in the working folder ($(ls -A "$cwd"))" test -z "$(ls -A "$cwd")"

  # A relative HOME names no folder: as an empty one.
  rm -f "$log"
  run_and_hand_over "a relative HOME" HOME=relative-home
  check "... refused, and said so" logged "start-up: HOME relative-home is not an absolute path: the user database's home $db_home is used instead"
  check "still nothing in the working folder ($(ls -A "$cwd"))" test -z "$(ls -A "$cwd")"

  # Root started with the HOME of another user, who planted links in it.
  if (($(id -u) == 0)); then
    foreign="$work/foreign-home"
    mkdir -p "$foreign/.local/share" "$foreign/.config" "$work/root-only" "$work/another"
    chmod 700 "$work/root-only" "$work/another"
    printf 'root only' >"$work/root-only.txt" && chmod 600 "$work/root-only.txt"
    ln -s "$work/root-only" "$foreign/.local/share/applications"
    ln -s "$work/another" "$foreign/.local/state"
    ln -s "$work/root-only.txt" "$foreign/.config/mimeapps.list.new"
    chown -hR 65534:65534 "$foreign"
    before="$(cd "$work" && find foreign-home root-only another root-only.txt -printf '%p %y %u %m %s\n' | sort; sha256sum root-only.txt)"
    rm -f "$log"
    run_and_hand_over "root with another user's HOME" HOME="$foreign"
    check "... refused, and said so" \
      logged "start-up: HOME $foreign is not this user's own: the user database's home $db_home is used instead"
    after="$(cd "$work" && find foreign-home root-only another root-only.txt -printf '%p %y %u %m %s\n' | sort; sha256sum root-only.txt)"
    check "nothing was written in their home or where its links lead" test "$after" = "$before"
    check "the desktop entry went to the database's home" test -f "$db_home/.local/share/applications/kovconvert-handler.desktop"
    check "... and the default handler" grep -qF "x-scheme-handler/kovconvert=kovconvert-handler.desktop;" "$db_home/.config/mimeapps.list"
  fi

  # Starts that cannot run name what they could not use, and why.
  env -u XDG_RUNTIME_DIR HOME= LOCALAPPDATA=relative "$exe" 2>"$work/error.out"
  code=$?
  check "no runtime folder and a relative state folder: exit 101 (got $code)" test "$code" = 101
  check "... saying why ($(cat "$work/error.out"))" grep -qF "error while running Kov Convert: no private folder for \
the single-instance socket (XDG_RUNTIME_DIR is not set; the state folder relative/KovConvert is not an absolute path)" \
    "$work/error.out"
  env -u DISPLAY HOME= "$exe" 2>"$work/error.out"
  code=$?
  check "no display: exit 101 (got $code)" test "$code" = 101
  check "... saying why ($(cat "$work/error.out"))" \
    grep -qF "error while running Kov Convert: cannot open an X display: DISPLAY is not set" "$work/error.out"
  check "still nothing in the working folder ($(ls -A "$cwd"))" test -z "$(ls -A "$cwd")"
  cd "$work" && umount "$db_home"
else
  echo "note: no mount namespace here to stand in for the user database's home; the empty HOME cases are left out"
fi

e2e_summary
