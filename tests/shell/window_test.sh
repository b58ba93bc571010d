#!/usr/bin/env bash
# The application window under a virtual X server with a window manager.
#   window_test.sh smoke     <exe> <instance> <artifacts folder>
#   window_test.sh singleton <exe> <instance> <other edition's exe> <its instance> <artifacts folder>
# smoke: the window opens maximised and frameless with the instance name as
# its title, the UI renders (screenshot kept), a bound call round-trips, the
# window closes like the user closes it (shutdown runs), and local storage
# survives a restart.
# singleton: a second start of one edition exits 0 and brings the first,
# minimised, window back to the front; the other edition runs beside it.
set -uo pipefail

mode=$1
shift
CONVERT=/usr/bin/convert
fail() {
  echo "FAIL: $*" >&2
  [ -n "${ART:-}" ] && DISPLAY=${DISPLAY:-} import -window root "$ART/failure-$mode.png" 2>/dev/null
  for f in "${WORK:-/nonexistent}"/*/logs/*.log; do
    [ -f "$f" ] && { echo "--- $f" >&2; tail -n 30 "$f" >&2; }
  done
  exit 1
}

# Polls a command until it succeeds or the seconds run out.
until_ok() {
  local secs=$1
  shift
  local end=$((SECONDS + secs))
  while ((SECONDS < end)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.3
  done
  return 1
}

WORK=$(mktemp -d /tmp/corvex-window-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

start_display() {
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$WORK/display" 2>"$WORK/xvfb.log" &
  pids+=($!)
  until_ok 20 test -s "$WORK/display" || fail "Xvfb did not start"
  export DISPLAY=":$(cat "$WORK/display")"
  openbox --sm-disable >"$WORK/openbox.log" 2>&1 &
  pids+=($!)
  until_ok 20 wmctrl -m || fail "openbox did not start"
}

# Runs the program with its own working, data and runtime folders (one set
# per edition); its pid is left in LAUNCHED.
launch() {
  local exe=$1 name=$2
  local home="$WORK/$name"
  mkdir -p "$home/run" "$home/zt"
  chmod 700 "$home/run"
  (
    cd "$home" || exit 1
    exec env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" \
      XDG_RUNTIME_DIR="$WORK/run" CORVEX_ZT_HOME="$home/zt" NO_AT_BRIDGE=1 CORVEX_SHELL= \
      "$exe" >>"$home/stdout.log" 2>&1
  ) &
  LAUNCHED=$!
}

find_window() {
  local title=$1
  local end=$((SECONDS + 60))
  while ((SECONDS < end)); do
    local w
    w=$(xdotool search --name "^${title}\$" 2>/dev/null | head -n1)
    if [ -n "$w" ] && xwininfo -id "$w" 2>/dev/null | grep -q "Map State: IsViewable"; then
      echo "$w"
      return 0
    fi
    sleep 0.3
  done
  return 1
}

wm_state() { xprop -id "$1" _NET_WM_STATE 2>/dev/null; }
has_state() { wm_state "$1" | grep -q "$2"; }
lacks_state() { ! wm_state "$1" | grep -q "$2"; }
log_count() { grep -c -F -- "$2" "$1" 2>/dev/null || true; }
log_has_n() { [ "$(log_count "$1" "$2")" -ge "$3" ]; }

exit_status() {
  local pid=$1 secs=$2
  local end=$((SECONDS + secs))
  while ((SECONDS < end)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"
      return $?
    fi
    sleep 0.2
  done
  return 124
}

smoke() {
  local exe=$1 instance=$2
  ART=$3
  mkdir -p "$ART"
  start_display
  local gui="$WORK/app/logs/gui.log" applog="$WORK/app/logs/app.log"

  local pid win
  launch "$exe" app
  pid=$LAUNCHED
  pids+=("$pid")
  win=$(find_window "$instance") || fail "no window titled $instance"
  [ "$(xdotool getwindowname "$win")" = "$instance" ] || fail "title is not $instance"
  until_ok 20 has_state "$win" _NET_WM_STATE_MAXIMIZED_VERT || fail "window not maximised: $(wm_state "$win")"
  has_state "$win" _NET_WM_STATE_MAXIMIZED_HORZ || fail "window not maximised horizontally: $(wm_state "$win")"
  # Frameless: no decorations asked for, and the window manager adds no frame.
  xprop -id "$win" _MOTIF_WM_HINTS | grep -Eq '= 0x[0-9a-f]+, 0x[0-9a-f]+, 0x0' || fail "window asks for decorations: $(xprop -id "$win" _MOTIF_WM_HINTS)"
  until_ok 10 sh -c "xprop -id $win _NET_FRAME_EXTENTS | grep -q '= 0, 0, 0, 0'" || fail "window has a frame: $(xprop -id "$win" _NET_FRAME_EXTENTS)"

  until_ok 60 log_has_n "$gui" "[UI] ui started : bridge = window" 1 || fail "the UI did not start in the window"
  # A bound call from the page: type a name and press Enter.
  xdotool windowactivate --sync "$win" >/dev/null 2>&1
  sleep 1
  xdotool type --delay 40 "Smoke"
  xdotool key Return
  until_ok 30 log_has_n "$gui" "[UI] greet : answer = Hello Smoke, It's show time!" 1 || fail "Greet did not round-trip"
  sleep 1
  import -window root "$ART/window.png" || fail "no screenshot"
  # The title bar's blue covers the top of the screen when the UI has rendered.
  local blue
  blue=$($CONVERT "$ART/window.png" -crop 1920x60+0+0 -fill black +opaque "#1a64b6" -fill white -opaque "#1a64b6" \
    -format "%[fx:round(mean*w*h)]" info:)
  [ "${blue:-0}" -gt 20000 ] || fail "the UI did not render (title bar pixels: ${blue:-none})"

  # Closing the window the way the user does ends the program through shutdown.
  wmctrl -ic "$win"
  exit_status "$pid" 30
  local rc=$?
  [ "$rc" -eq 0 ] || fail "program exit status $rc after closing the window"
  grep -q 'level=DEBUG msg="app shutdown reset-unet and sign-out success."' "$applog" || fail "shutdown did not run"

  # Local storage survives: the next start greets the remembered name itself.
  launch "$exe" app
  pid=$LAUNCHED
  pids+=("$pid")
  win=$(find_window "$instance") || fail "no window after restart"
  until_ok 60 log_has_n "$gui" "[UI] greet : answer = Hello Smoke, It's show time!" 2 || fail "local storage did not survive the restart"
  import -window root "$ART/window-restarted.png"
  kill -TERM "$pid"
  exit_status "$pid" 30
  rc=$?
  [ "$rc" -eq 0 ] || fail "program exit status $rc after SIGTERM"
  echo "window smoke: passed"
}

singleton() {
  local exe=$1 instance=$2 other=$3 otherInstance=$4
  ART=$5
  mkdir -p "$ART"
  start_display

  local first win
  launch "$exe" first
  first=$LAUNCHED
  pids+=("$first")
  win=$(find_window "$instance") || fail "no window titled $instance"
  until_ok 20 has_state "$win" _NET_WM_STATE_MAXIMIZED_VERT || fail "window not maximised"
  xdotool windowminimize --sync "$win"
  until_ok 10 has_state "$win" _NET_WM_STATE_HIDDEN || fail "window did not minimise"

  # The second start of the same edition: exits 0, the first comes back.
  local second
  launch "$exe" second
  second=$LAUNCHED
  exit_status "$second" 30
  local rc=$?
  [ "$rc" -eq 0 ] || fail "second start exit status $rc"
  grep -q 'msg="app is already running, bring to front" localeName='"$instance" "$WORK/second/logs/app.log" ||
    fail "second start did not log the running instance"
  grep -q 'level=ERROR msg="use app signalton"' "$WORK/second/logs/app.log" || fail "second start did not log its end"
  until_ok 10 lacks_state "$win" _NET_WM_STATE_HIDDEN || fail "first window still minimised: $(wm_state "$win")"
  until_ok 10 sh -c "[ \"\$(xdotool getactivewindow)\" = $win ]" || fail "first window not in front"
  [ "$(xdotool search --name "^${instance}\$" | wc -l)" -eq 1 ] || fail "the second start opened a window"
  kill -0 "$first" || fail "first instance ended"
  import -window root "$ART/raised.png"

  # The other edition runs beside it.
  local cn cnwin
  launch "$other" other
  cn=$LAUNCHED
  pids+=("$cn")
  cnwin=$(find_window "$otherInstance") || fail "the other edition opened no window"
  kill -0 "$first" || fail "first instance ended when the other edition started"
  kill -0 "$cn" || fail "other edition ended"
  import -window root "$ART/side-by-side.png"

  for p in "$first" "$cn"; do
    kill -TERM "$p"
    exit_status "$p" 30
    rc=$?
    [ "$rc" -eq 0 ] || fail "exit status $rc after SIGTERM"
  done
  echo "window singleton: passed"
}

"$mode" "$@"
