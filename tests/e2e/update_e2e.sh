#!/usr/bin/env bash
# End-to-end: the real program updates itself from a feed on loopback. 30 s after start it reads the
# feed (a FIFO planted as the record of the last install attempt holds nothing up), downloads and
# verifies the newer setup program (a stand-in script that records its arguments), hands over and
# exits 0; the hand-over runs the setup program with "/S", appends its exit code to the installer log
# and starts the program again. The restarted program removes the ended run's download
# folder, then reads a feed whose version text could leave the download folder: it logs the failure,
# downloads nothing and keeps running; its tray item "auto-update" switches updating off and on again
# through the marker file.
# Usage: update_e2e.sh PATH/TO/kov_convert
set -uo pipefail
source "$(dirname "$(readlink -f "$0")")/e2e_lib.sh"
e2e_private_net "$@"
e2e_programs exe -- "$@"

e2e_scratch kov-e2e-update
e2e_loopback_up
start_xvfb
start_tray_host

# The download server: static files from a folder, every request noted in feed.log.
site="$work/site"
mkdir -p "$site"
python3 - "$site" "$work/port" >"$work/feed.log" 2>&1 <<'PY' &
import functools, http.server, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
with open(sys.argv[2] + ".tmp", "w") as f:
    f.write(str(server.server_port))
import os; os.rename(sys.argv[2] + ".tmp", sys.argv[2])
server.serve_forever()
PY
pids+=($!)
wait_for 10 test -s "$work/port" || { echo "FAIL: no feed server"; exit 1; }
base="http://127.0.0.1:$(cat "$work/port")"

cat >"$site/setup" <<EOF2
#!/bin/sh
printf '%s\n' "\$@" > '$work/setup-args'
ls "\$(dirname "\$0")" > '$work/setup-folder'
exit 0
EOF2
sum="$(sha256sum "$site/setup" | cut -d' ' -f1)"
printf '{"version": "0.2.0", "url": "%s/setup", "sha256": "%s"}\n' "$base" "$sum" >"$site/latest.json"
export KOV_UPDATE_FEED="$base/latest.json"
# The downloads go under the scratch folder, so they go with it.
e2e_private_tmp
installer_log="$HOME/.config/kov-convert/kovconvert.log"
# A FIFO where the record of the last install attempt goes: read without waiting, it is no record.
mkdir -p "$HOME/.config/kov-convert" && mkfifo "$HOME/.config/kov-convert/update-attempt"

start_program
started_at=$SECONDS
check "no feed request before the first wait is over" bash -c "! grep -q latest.json '$work/feed.log'"
check "logs the download of the newer version" wait_for 60 logged "update: 0.1.7 → 0.2.0, downloading"
check "first check came about 30 s after start ($((SECONDS - started_at)) s)" test $((SECONDS - started_at)) -ge 25
check "logs the hand-over" wait_for 30 logged "update: installing 0.2.0"
wait "$app"
check "the program exited with 0 after the hand-over" test $? -eq 0
pids=("${pids[@]/$app}")

check "the setup program ran with /S alone" wait_for 70 grep -qx -- /S "$work/setup-args"
check "the setup program got exactly one argument" test "$(wc -l <"$work/setup-args")" -eq 1
check "the installer log holds its exit code" wait_for 10 grep -qE '^[0-9]+ update: installer exited 0$' "$installer_log"
check "only the verified setup program was in its folder ($(cat "$work/setup-folder" | tr '\n' ' '))" \
  test "$(cat "$work/setup-folder")" = KovConvert-Setup-0.2.0

# The restarted program's next check finds a version text that cannot name a file.
printf '{"version": "9.9.9/../../x", "url": "%s/setup", "sha256": "%s"}\n' "$base" "$sum" >"$site/latest.json"
check "the program started again" wait_for 30 logged "Kov Convert started" 2
# The restarted program is the one with this test's home: other tests run the same program at the same
# time, and process numbers wrap, so neither the command line nor the order tells it.
again=""
for p in $(pgrep -f "^$exe\$"); do
  [[ $p != "$app" ]] && tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qxF "HOME=$HOME" && again=$p
done
check "a new process runs the program ($again)" test -n "$again"
[[ -n $again ]] && pids+=($again)
downloads_before=$(grep -c 'GET /setup' "$work/feed.log")
check "the bad version text is logged as a failed check" \
  wait_for 60 logged 'update: check failed: unusable version text "9.9.9/../../x"'
check "nothing was downloaded for it" test "$(grep -c 'GET /setup' "$work/feed.log")" -eq "$downloads_before"
check "the restarted program keeps running" test -n "$again" -a -d "/proc/$again"
check "the restart logs the removal of the ended run's download folder" \
  logged "start-up: removed 0 temporary output(s) and 1 work folder(s) left by earlier runs"
check "the ended run's download folder is gone ($(cd "$TMPDIR" && echo *))" \
  bash -c "[[ -z \$(cd '$TMPDIR' && compgen -G 'kov-update-$app-*') ]]"

# The tray's "auto-update" item, the entry above "quit": Up from nothing selected lands on "quit".
marker="$HOME/.config/kov-convert/auto-update-off"
check "switching auto-update off in the tray writes the marker" tray_choose "Up Up" test -f "$marker"
sleep 1
check "switching it on again removes the marker" tray_choose "Up Up" test ! -e "$marker"

[[ -n $again ]] && kill "$again"
echo "--- program output"; tail -n 30 "$work/out.log"
e2e_summary
