#!/bin/sh
# Puts a downloaded release in place of the program. Stage 1 (mode "normal")
# only starts stage 2 in a session of its own and ends, so that the program
# can wait for it and quit; stage 2 waits for the program to end, moves
# update.exe onto it, starts it and removes this script.
#
#   update.sh [-mode MODE] [-targetFile NAME]     (or: update.sh MODE NAME)

mode=normal
targetFile=app.exe
npos=0
while [ $# -gt 0 ]; do
  case $1 in
    -[Mm][Oo][Dd][Ee])
      mode=${2-}
      shift
      [ $# -gt 0 ] && shift
      ;;
    -[Tt][Aa][Rr][Gg][Ee][Tt][Ff][Ii][Ll][Ee])
      targetFile=${2-}
      shift
      [ $# -gt 0 ] && shift
      ;;
    *)
      npos=$((npos + 1))
      if [ "$npos" -eq 1 ]; then mode=$1; else targetFile=$1; fi
      shift
      ;;
  esac
done

logFile=logs/upgrade.log

log() {
  mkdir -p logs 2>/dev/null
  # Like the program's own logs, only the user may read it.
  (umask 077 && printf '%s %s\n' "$(date '+[%Y-%m-%d %H:%M:%S]')" "$1" >>"$logFile")
}

case $0 in
  /*) self=$0 ;;
  *) self=$(pwd)/$0 ;;
esac

if [ "$mode" = normal ]; then
  log "Starting the update for the new App"
  setsid /bin/sh "$self" h "$targetFile" </dev/null >/dev/null 2>&1 &
  exit 0
fi

log "Hidden mode: checking if $targetFile is running"

# Process name as the system lists it: the running image's file name without
# its extension, compared ignoring case.
base=${targetFile##*/}
case $base in
  ?*.*) base=${base%.*} ;;
esac

running_pids() {
  LC_ALL=C ls -l /proc/[0-9]*/exe 2>/dev/null | awk -v want="$base" -v me="$$" '
    BEGIN { want = tolower(want) }
    {
      i = index($0, " -> ")
      if (i == 0) next
      link = substr($0, 1, i - 1)
      exe = substr($0, i + 4)
      sub(/ \(deleted\)$/, "", exe)
      n = split(link, a, "/")
      pid = a[n - 1]
      if (pid == me) next
      m = split(exe, b, "/")
      name = b[m]
      if (name ~ /.\./) sub(/\.[^.]*$/, "", name)
      if (tolower(name) == want) print pid
    }'
}

checks=0
while :; do
  pids=$(running_pids)
  if [ -z "$pids" ]; then
    log "The app '$targetFile' is not running. Proceeding to update."
    break
  fi
  log "The app '$targetFile' is running. Waiting..."
  checks=$((checks + 1))
  if [ "$checks" -ge 5 ]; then
    log "App still running after 5s, attempting to force close!"
    # shellcheck disable=SC2086
    kill -9 $pids 2>/dev/null
    sleep 2
  else
    sleep 1
  fi
done

if ! err=$(mv -f update.exe "$targetFile" 2>&1); then
  log "Error: Failed to move update.exe -> $targetFile ($err)"
  exit 1
fi
log "Replaced 'update.exe' with '$targetFile'"

case $targetFile in
  /*) start=$targetFile ;;
  *) start=./$targetFile ;;
esac
if [ ! -e "$start" ]; then
  log "Error: Failed to start $targetFile (No such file or directory)"
  exit 1
fi
if [ ! -x "$start" ] || [ -d "$start" ]; then
  log "Error: Failed to start $targetFile (Permission denied)"
  exit 1
fi
setsid "$start" </dev/null >/dev/null 2>&1 &
log "Successfully started '$targetFile'"

sleep 2
rm -f "$self"
