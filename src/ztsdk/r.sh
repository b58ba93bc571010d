#!/bin/sh
# Restarts the local ZeroTier One service: stop it, wait until it is really
# down, start it again. The wait is bounded so that a service that cannot be
# stopped fails the restart instead of hanging it.
unit=zerotier-one
limit=${CORVEX_ZT_STOP_WAIT:-30}

waited=0
while :; do
  systemctl stop "$unit"
  state=$(systemctl is-active "$unit")
  case "$state" in
    inactive|failed|unknown) break ;;
  esac
  if [ "$waited" -ge "$limit" ]; then
    echo "$unit still $state after ${limit}s" >&2
    exit 1
  fi
  sleep 1
  waited=$((waited + 1))
done
exec systemctl start "$unit"
