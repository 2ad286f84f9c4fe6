# A private Xvfb on a display number of its own, for the end-to-end scripts, the benchmarks that run the real
# program and scripts/test. Source it; it needs bash.
#
# A display number belongs to the server that holds its lock file, /tmp/.X<n>-lock, which Xvfb takes (or
# refuses to start, when a live server holds it) only when started on an explicit display. `-displayfd`
# takes no lock: it picks the first number whose socket it can bind, and in a network namespace of its own
# (where the end-to-end scripts run) every number binds, so each such server took display 0 and replaced
# the socket file /tmp/.X11-unix/X0 that all of them share. So a number is tried from a range well above
# the ones desktops and `-displayfd` servers use, starting at a random place so that scripts starting at once
# seldom try the same one, and kept only once its server is up and holds the lock.

private_xvfb_first=200   # the range tried: private_xvfb_first .. private_xvfb_first + private_xvfb_span - 1
private_xvfb_span=800
private_xvfb_start_limit=30  # seconds a started server may take to listen

# private_xvfb_up N PID: the server PID holds display N's lock and listens on it, in this network namespace.
# Nothing connects to it here: Xvfb resets when its last client leaves, and the caller's first client (a
# window manager, say) arriving during that reset would be turned away. A client that connects before the
# server is ready waits in the socket's queue.
private_xvfb_up() {
  [[ $(tr -dc 0-9 2>/dev/null <"/tmp/.X$1-lock") == "$2" ]] && grep -q " @/tmp/.X11-unix/X$1\$" /proc/net/unix
}

# start_private_xvfb XVFB_OPTION...: starts Xvfb with those options on a display number of its own; sets
# xvfb_pid and xvfb_display (":N"). Returns 1, with no server left running, when none came up.
start_private_xvfb() {
  local tries n pid deadline t
  local offset=$((RANDOM % private_xvfb_span))
  xvfb_pid="" xvfb_display=""
  for ((tries = 0; tries < 40; tries++)); do
    n=$((private_xvfb_first + (offset + tries) % private_xvfb_span))
    [[ -e /tmp/.X$n-lock ]] && continue  # held, or left by a server that died: either way not ours
    Xvfb ":$n" -nolisten tcp "$@" >/dev/null 2>&1 &
    pid=$!
    t="${EPOCHREALTIME//[!0-9]/}"
    deadline=$((10#$t + private_xvfb_start_limit * 1000000))
    while kill -0 "$pid" 2>/dev/null; do
      if private_xvfb_up "$n" "$pid"; then
        xvfb_pid=$pid xvfb_display=":$n"
        return 0
      fi
      t="${EPOCHREALTIME//[!0-9]/}"
      ((10#$t < deadline)) || break
      sleep 0.1
    done
    # It ended (another server took the number first, or its socket is in use) or never came to listen.
    kill "$pid" 2>/dev/null || true  # `|| true`: callers may run under `set -e`
    wait "$pid" 2>/dev/null || true
  done
  return 1
}
