# What the window scripts share: a scratch folder WORK whose processes (in
# the array pids) end with the script, polling, the virtual display with a
# window manager, and the search for a shown window by its title. The
# sourcing script defines fail.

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

# window_scratch <prefix>: makes WORK and ends every process in pids, then
# removes WORK, when the script ends.
window_scratch() {
  WORK=$(mktemp -d "/tmp/$1-XXXXXX")
  pids=()
  trap window_cleanup EXIT
}
window_cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$WORK"
}

start_display() {
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$WORK/display" 2>"$WORK/xvfb.log" &
  pids+=($!)
  until_ok 20 test -s "$WORK/display" || fail "Xvfb did not start"
  export DISPLAY=":$(cat "$WORK/display")"
  openbox --sm-disable >"$WORK/openbox.log" 2>&1 &
  pids+=($!)
  until_ok 20 wmctrl -m || fail "openbox did not start"
}

# The id of the shown window titled exactly so, within a minute.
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
