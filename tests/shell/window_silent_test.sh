#!/usr/bin/env bash
# The window's way out while the server and the ZeroTier service take
# connections and never answer, under a virtual X server with a window
# manager.
#   window_silent_test.sh <exe> <instance> <edition profile> <artifacts folder>
# The UI starts with both silent (its start-up calls wait on them), then the
# window is closed the way the user closes it: the program ends within 10 s,
# writes its last log line and frees the instance lock, and the next start
# opens a window. The same again with SIGTERM.
set -uo pipefail

exe=$(realpath "$1")
instance=$2
profile=$3
ART=$4
mkdir -p "$ART"

fail() {
  echo "FAIL: $*" >&2
  DISPLAY=${DISPLAY:-} import -window root "$ART/failure-silent.png" 2>/dev/null
  for f in "$WORK"/app/logs/*.log; do
    [ -f "$f" ] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }
  done
  exit 1
}

source "$(dirname "$0")/window_lib.sh"
window_scratch corvex-silent

# A port that takes connections (the system completes them) and never says
# a word: the given one, or any when 0; its number goes to the named file.
silent_port() {
  /usr/bin/python3 -c '
import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[2])))
s.listen(512)
open(sys.argv[1], "w").write(str(s.getsockname()[1]))
time.sleep(86400)
' "$1" "$2" &
  pids+=($!)
  if ! until_ok 10 test -s "$1"; then
    # The port is another program's (the simulated cloud runs): nothing to test here now.
    echo "SKIP: port $2 is taken" >&2
    exit 77
  fi
}

start_display

# The edition's first region's server is the silent one.
api=$(grep -o '^CXS_ADDR=[^|]*|[^|]*' "$profile" | head -n1 | cut -d'|' -f2)
silent_port "$WORK/server.port" "${api##*:}"
silent_port "$WORK/zt.port" 0
home="$WORK/app"
mkdir -p "$home/zt" "$WORK/run"
chmod 700 "$WORK/run"
echo tok-silent >"$home/zt/authtoken.secret"
applog="$home/logs/app.log"
lock="$WORK/run/${instance}Mutex.lock"

launch() {
  (
    cd "$home" || exit 1
    exec env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" \
      XDG_RUNTIME_DIR="$WORK/run" CORVEX_ZT_HOME="$home/zt" CORVEX_ZT_PORT="$(cat "$WORK/zt.port")" \
      NO_AT_BRIDGE=1 CORVEX_SHELL= \
      "$exe" >>"$home/stdout.log" 2>&1
  ) &
  LAUNCHED=$!
}

# Seconds until the process ends (its exit status in RC), or fails after max.
ends_within() {
  local pid=$1 max=$2
  local start=$SECONDS
  while kill -0 "$pid" 2>/dev/null; do
    ((SECONDS - start > max)) && return 1
    sleep 0.1
  done
  wait "$pid"
  RC=$?
  return 0
}

lock_free() { flock -n "$lock" true; }

# Connections of the program's to a port, established.
connected_to() {
  local port
  port=$(printf '%04X' "$1")
  awk -v p=":$port" '$4 == "01" && substr($3, length($3) - 4) == p' /proc/net/tcp | grep -q .
}

for how in close term; do
  [ -f "$applog" ] && : >"$applog"
  launch
  pid=$LAUNCHED
  pids+=("$pid")
  win=$(find_window "$instance") || fail "no window titled $instance ($how)"
  # The page has selected its region and its start-up call to the ZeroTier
  # service waits (the server's turn comes after it, and at the way out).
  until_ok 60 grep -q 'msg="\[APP\] set cxs addr" name=' "$applog" || fail "the UI made no bound call ($how)"
  until_ok 30 connected_to "$(cat "$WORK/zt.port")" || fail "nothing waits on the ZeroTier service ($how)"
  import -window root "$ART/silent-$how.png"
  if [ "$how" = close ]; then wmctrl -ic "$win"; else kill -TERM "$pid"; fi
  # Generous against a hang: the way out is meant to take about 5 s.
  ends_within "$pid" 10 || fail "the program did not end within 10 s ($how)"
  [ "$RC" -eq 0 ] || fail "exit status $RC ($how)"
  # Both of shutdown's calls went to their silent peer and gave up.
  grep -q 'msg="reset unet on shoutDown err."' "$applog" || fail "the network reset did not end in an error ($how)"
  grep -q 'msg="shutdown release vpn err"' "$applog" || fail "the VPN release did not end in an error ($how)"
  grep -q 'level=DEBUG msg="app shutdown reset-unet and sign-out success."' "$applog" || fail "no last log line ($how)"
  lock_free || fail "the instance lock is still held ($how)"
done

# The next start is not blocked: it opens a window.
launch
pid=$LAUNCHED
pids+=("$pid")
find_window "$instance" >/dev/null || fail "the next start opened no window"
kill -0 "$pid" || fail "the next start ended"
kill -TERM "$pid"
ends_within "$pid" 10 || fail "the next start did not end within 10 s"
echo "window with silent peers: passed"
