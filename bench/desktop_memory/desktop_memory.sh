#!/usr/bin/env bash
# Memory of the program and its child processes (the web process that draws the pages, WebKit's
# network process), at rest after start-up and again after twenty conversions dropped on the wheel by
# real file drags from a GTK 3 source, on a private X server without a window manager:
#   PSS   proportional set size: each page shared with other processes counted as its share;
#   anon  the anonymous part of PSS (heaps, buffers, caches): what the program itself allocates;
#   USS   pages no other process maps; RSS: resident pages.
# The file-backed part of PSS (and USS) is mostly library code, and depends on what else maps the same
# libraries: other programs using WebKit or GTK at the same time lower it. Compare anon across runs.
# --editor measures the editor instead of conversions, under openbox: after a 24 MP photo (6000 x 4000
# JPG) dropped on Add Background and saved with Enter, and after the same photo opened again and left
# with Escape. The editor's page runs in a web process of its own, the newest one: marked "(editor)".
# --by-library adds, for each process, the mappings that hold the most PSS (libraries by file name,
# "[anon]" and "[heap]" for the rest): where the memory goes.
# Usage: desktop_memory.sh PATH/TO/kov_convert PATH/TO/drag_source TOOLS_DIR [--conversions=N] [--editor]
#        [--by-library]
#        [others ignored]
set -uo pipefail
source "$(dirname "$(readlink -f "$0")")/../../tests/e2e/e2e_lib.sh"
e2e_private_net "$@"
exe="$(readlink -f "$1")"
dragsrc="$(readlink -f "$2")"
tools="$(readlink -f "$3")"
shift 3
conversions=20
by_library=0
editor=0
for arg in "$@"; do
  case "$arg" in
    --conversions=*) conversions="${arg#--conversions=}" ;;
    --by-library) by_library=1 ;;
    --editor) editor=1 ;;
    *) ;;  # scripts/bench hands every benchmark the same arguments
  esac
done

e2e_scratch kov-bench-memory
export KOV_TOOLS_DIR="$tools"
poll_interval=0.05
start_xvfb
[[ $editor == 1 ]] && start_openbox >/dev/null

mkdir -p "$work/in"
fixture="$work/in/photo.png"
ffmpeg -loglevel error -f lavfi -i testsrc2=s=640x480 -frames:v 1 "$fixture" || { echo "desktop_memory: no fixture" >&2; exit 1; }
if [[ $editor == 1 ]]; then
  large="$work/in/large.jpg"
  ffmpeg -loglevel error -f lavfi -i "color=c=0x00ff00:s=6000x4000,noise=alls=16:allf=u" -frames:v 1 -q:v 4 "$large" ||
    { echo "desktop_memory: no large photo" >&2; exit 1; }
fi

"$exe" >"$work/out.log" 2>&1 &
app=$!
pids+=($app)
wait_for 60 logged "Kov Convert started" || { echo "desktop_memory: the program did not start" >&2; cat "$work/out.log" >&2; exit 1; }
wait_for 10 wheel_hidden || echo "note: the wheel was not hidden after start-up"

# The program and everything it started, each once.
tree() {
  local p=$1 c
  echo "$p"
  for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do tree "$c"; done
}
field() { awk -v f="$2:" '$1 == f { print $2 }' /proc/"$1"/smaps_rollup 2>/dev/null; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
# by_mapping PID: the eight mappings of a process with the most PSS, in MB.
by_mapping() {
  awk '/^[0-9a-f]+-[0-9a-f]+ / { f = $6 == "" ? "[anon]" : $6 } /^Pss:/ { pss[f] += $2 }
       END { for (f in pss) printf "%d %s\n", pss[f], f }' /proc/"$1"/smaps 2>/dev/null |
    sort -rn | head -n 8 | awk '{ printf "      %6.1f MB  %s\n", $1 / 1024, $2 }'
}
# The newest web process of two or more: the editor's own, once the editor has one (it is built when a
# wheel first offers an edit; before that, the pages' one process is the only one).
editor_process() {
  local p newest="" start best=0 n=0
  for p in $(tree "$app"); do
    [[ $(tr '\0' ' ' </proc/"$p"/cmdline 2>/dev/null) == *WebKitWebProcess* ]] || continue
    start=$(awk '{ print $22 }' /proc/"$p"/stat 2>/dev/null) || continue
    n=$((n + 1))
    if ((start > best)); then best=$start; newest=$p; fi
  done
  ((n > 1)) && echo "$newest"
}
# measure LABEL: one line per process and the totals, in MB.
measure() {
  local p name pss anon uss rss total_pss=0 total_anon=0 total_uss=0 total_rss=0 editor_pid=""
  echo "$1:"
  [[ $editor == 1 ]] && editor_pid="$(editor_process)"
  for p in $(tree "$app"); do
    pss=$(field "$p" Pss); [[ -n $pss ]] || continue
    anon=$(field "$p" Pss_Anon)
    uss=$(( $(field "$p" Private_Clean) + $(field "$p" Private_Dirty) ))
    rss=$(field "$p" Rss)
    name="$(basename "$(tr '\0' ' ' </proc/"$p"/cmdline | cut -d' ' -f1)")"
    [[ $p == "$editor_pid" ]] && name="$name (editor)"
    printf '  %-22s PSS %6.1f MB  anon %6.1f MB  USS %6.1f MB  RSS %6.1f MB\n' "$name" "$(mb "$pss")" \
      "$(mb "$anon")" "$(mb "$uss")" "$(mb "$rss")"
    [[ $by_library == 1 ]] && by_mapping "$p"
    total_pss=$((total_pss + pss)); total_anon=$((total_anon + anon))
    total_uss=$((total_uss + uss)); total_rss=$((total_rss + rss))
  done
  printf '  %-22s PSS %6.1f MB  anon %6.1f MB  USS %6.1f MB  RSS %6.1f MB\n' "all" "$(mb "$total_pss")" \
    "$(mb "$total_anon")" "$(mb "$total_uss")" "$(mb "$total_rss")"
}

sleep 14  # at rest: start-up work, the wheel's warm-up, the first caches
measure "at rest"

cx=640; cy=400
if [[ $editor == 1 ]]; then
  editor_shown() { [[ $(map_state 500) == IsViewable ]]; }
  editor_hidden() { [[ $(map_state 500) != IsViewable ]]; }
  shows_green() { [[ -n $("$(dirname "$(readlink -f "$0")")/../../tests/e2e/colour_box.py" 0 255 0 40) ]]; }
  # open_background: the large photo dropped on Add Background (segment 3 of 6, straight down), shown.
  open_background() {
    drag_in ctrl || return 1
    glide "$cx" "$cy" "$cx" $((cy + 104)) 8
    sleep 0.3
    xdotool mouseup 1
    wait_for 20 editor_shown && wait_for 60 shows_green
  }
  saved="$work/in/large With Background.png"
  start_drag_source "$large" || { echo "desktop_memory: no drag source" >&2; exit 1; }
  open_background || { echo "desktop_memory: the editor did not show the photo" >&2; exit 1; }
  xdotool key Return
  wait_for 120 test -e "$saved" || echo "note: the picture was not saved"
  wait_for 20 editor_hidden || echo "note: the editor was still shown after the save"
  sleep 5
  measure "after a 24 MP Add Background saved"
  open_background || { echo "desktop_memory: the editor did not show the photo again" >&2; exit 1; }
  xdotool key Escape
  wait_for 20 editor_hidden || echo "note: the editor was still shown after Escape"
  sleep 5
  measure "after a 24 MP Add Background left with Escape"
  exit 0
fi

start_drag_source "$fixture" || { echo "desktop_memory: no drag source" >&2; exit 1; }
done_count=0
for ((i = 1; i <= conversions; i++)); do
  drag_in shift || { echo "note: conversion $i: the files did not enter"; xdotool mouseup 1; continue; }
  glide "$cx" "$cy" "$cx" $((cy - 104)) 8  # JPG, straight up
  sleep 0.3
  xdotool mouseup 1
  wait_for 60 grown "batch done: " "$done_count" && done_count=$((done_count + 1))
  wait_for 3 wheel_hidden
  rm -f "$work/in/"photo*.jpg
done
sleep 5  # the toast has gone and the batch's threads have ended
measure "after $done_count conversions"
