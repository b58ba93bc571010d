#!/usr/bin/env bash
# The application window under a virtual X server with a window manager.
#   window_test.sh smoke     <exe> <instance> <artifacts folder> <region labels, comma-separated>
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

source "$(dirname "$0")/window_lib.sh"
window_scratch corvex-window

# Runs the program with its own working, data and runtime folders (one set
# per edition); its pid is left in LAUNCHED.
launch() {
  local exe name=$2
  exe=$(realpath "$1")
  local home="$WORK/$name"
  mkdir -p "$WORK/run" "$home/zt"
  chmod 700 "$WORK/run"
  (
    cd "$home" || exit 1
    exec env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" \
      XDG_RUNTIME_DIR="$WORK/run" CORVEX_ZT_HOME="$home/zt" NO_AT_BRIDGE=1 CORVEX_SHELL= \
      "$exe" >>"$home/stdout.log" 2>&1
  ) &
  LAUNCHED=$!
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

# Reads or rewrites one local storage value of the page's origin in the web
# view's data folder (WebKit keeps local storage in SQLite files there).
#   storage <data folder> <key> [new value]
storage() {
  /usr/bin/python3 - "$@" <<'PY'
import os, sqlite3, sys
root, key = sys.argv[1], sys.argv[2]
new = sys.argv[3] if len(sys.argv) > 3 else None
for dirpath, _, files in os.walk(root):
    for f in files:
        path = os.path.join(dirpath, f)
        with open(path, 'rb') as fh:
            if fh.read(16) != b'SQLite format 3\x00':
                continue
        db = sqlite3.connect(path)
        for (table,) in db.execute("select name from sqlite_master where type='table'"):
            cols = [c[1] for c in db.execute(f'pragma table_info("{table}")')]
            if 'key' not in cols or 'value' not in cols:
                continue
            for (value,) in db.execute(f'select value from "{table}" where key=?', (key,)):
                text = value.decode('utf-16-le') if isinstance(value, bytes) else value
                if new is None:
                    print(text)
                else:
                    stored = new.encode('utf-16-le') if isinstance(value, bytes) else new
                    db.execute(f'update "{table}" set value=? where key=?', (stored, key))
                    db.commit()
                    print(new)
                sys.exit(0)
sys.exit(1)
PY
}

smoke() {
  local exe=$1 instance=$2 labels=$4
  ART=$3
  mkdir -p "$ART"
  start_display
  local gui="$WORK/app/logs/gui.log" applog="$WORK/app/logs/app.log"
  local data="$WORK/app/data/$(basename "$exe")"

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

  # Bound calls round-trip: the page selects its region through the bridge
  # and logs its start only after its start-up calls have answered.
  until_ok 60 grep -q 'msg="\[APP\] set cxs addr" name=' "$applog" || fail "no bound call reached the back end"
  until_ok 60 log_has_n "$gui" "[UI] ui started : bridge = window" 1 || fail "the UI did not start in the window"
  # A rendered page is not one flat colour (the first paint may take a while
  # on a loaded machine).
  local spread=0 end=$((SECONDS + 60))
  while ((SECONDS < end)); do
    import -window root "$ART/window.png" || fail "no screenshot"
    spread=$($CONVERT "$ART/window.png" -colorspace Gray -format "%[fx:round(standard_deviation*1000)]" info:)
    [ "${spread:-0}" -gt 20 ] && break
    sleep 1
  done
  [ "${spread:-0}" -gt 20 ] || fail "the UI did not render (grey spread ${spread:-none}/1000)"

  # Closing the window the way the user does ends the program through shutdown.
  wmctrl -ic "$win"
  exit_status "$pid" 30
  local rc=$?
  [ "$rc" -eq 0 ] || fail "program exit status $rc after closing the window"
  grep -q 'level=DEBUG msg="app shutdown reset-unet and sign-out success."' "$applog" || fail "shutdown did not run"

  # Local storage survives a restart: the region the page stored is on disk,
  # and the next start selects whatever is stored there (another region is
  # put there when the edition has one).
  local region selected
  region=$(storage "$data" cxs-addr) || fail "no stored region under $data"
  selected=$(grep -o 'set cxs addr" name=[^ ]*' "$applog" | tail -n1 | sed 's/.*name=//')
  [ "$region" = "$selected" ] || fail "stored region $region is not the selected $selected"
  local want=$region label
  for label in ${labels//,/ }; do
    [ "$label" != "$region" ] && want=$label && break
  done
  storage "$data" cxs-addr "$want" >/dev/null || fail "cannot rewrite the stored region"
  launch "$exe" app
  pid=$LAUNCHED
  pids+=("$pid")
  win=$(find_window "$instance") || fail "no window after restart"
  until_ok 60 log_has_n "$gui" "[UI] ui started : bridge = window" 2 || fail "the UI did not start again"
  selected=$(grep -o 'set cxs addr" name=[^ ]*' "$applog" | tail -n1 | sed 's/.*name=//')
  [ "$selected" = "$want" ] || fail "after the restart the page selected $selected, not the stored $want"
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
