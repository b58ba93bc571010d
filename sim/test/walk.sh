#!/usr/bin/env bash
# A walk through the simulated cloud with curl, as the desktop client would
# take it: sign in, list DTUs, switch an HMI Net on, see the status message,
# join through the virtual network API, reach the DTU's FTP service, switch
# off and sign out. Starts its own simulator on shifted ports unless
# SIM_API (and ZT_HOME, ZT_API) point at a running one.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
py=/usr/bin/python3
work=$(mktemp -d)
sim_pid=""
listener=""
passed=0
failed=0

cleanup() {
  [ -n "$listener" ] && kill "$listener" 2>/dev/null
  if [ -n "$sim_pid" ]; then kill -TERM "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

step() { # step NAME COMMAND... : runs the check and counts it
  local name=$1; shift
  if "$@"; then echo "ok   $name"; passed=$((passed + 1)); else echo "FAIL $name"; failed=$((failed + 1)); fi
}
json() { $py -c "import json,sys; d=json.load(sys.stdin); print(eval(sys.argv[1]))" "$@"; }
hmi_host_up() { # hmi_host_up IP : the simulator runs an HMI host on IP
  # The host is sim/hmi, installed by scripts/bootstrap; without it the
  # simulator starts none, so say what is missing rather than only "FAIL".
  if [ -z "${SIM_HMI_CMD:-}" ] && [ ! -d "$here/hmi/node_modules" ]; then
    echo "     $here/hmi/node_modules is missing: run scripts/bootstrap (or npm ci in sim/hmi)" >&2
    return 1
  fi
  test "$(curl -s "$SIM_API/__sim/state" | json '[h["hmi"] for h in d["hosts"] if h["ip"]==sys.argv[2]]' "$1")" = "[True]"
}

if [ -z "${SIM_API:-}" ]; then
  off=${WALK_PORT_OFFSET:-14000}
  ZT_HOME="$work/zt"
  "$here/run" --zt-home "$ZT_HOME" --port-offset "$off" --dtu-ftp-port $((2100 + off / 1000)) --hmi-native-port $((2025 + off)) --hmi-web-port $((2026 + off)) --state-dir "$work/state" >"$work/sim.log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 1 120); do grep -q "sim ready" "$work/sim.log" && break; sleep 0.25; done
  grep -q "sim ready" "$work/sim.log" || { cat "$work/sim.log"; echo "walk: simulator did not start"; exit 1; }
  SIM_API=http://127.0.0.1:$((18080 + off))
  ZT_API=http://127.0.0.1:$((9993 + off))
fi
: "${ZT_HOME:?ZT_HOME must name the --zt-home of the simulator}"
: "${ZT_API:=http://127.0.0.1:9993}"
ztauth="X-ZT1-Auth: $(cat "$ZT_HOME/authtoken.secret")"
health=$(curl -s "$SIM_API/__sim/health")
ftp_port=$(echo "$health" | json 'd["dtu_ftp"]["port"]')
ftp_pass=$(echo "$health" | json 'd["dtu_ftp"]["pass"]')
vid=$(curl -s -H "$ztauth" "$ZT_API/status" | json 'd["address"]')
DN=CX2401000000

# 1. Sign in: the token comes in the "k-token" header.
curl -s -D "$work/h" -o "$work/b" -X POST "$SIM_API/cxs/sign-in" -H 'content-type: application/json' \
  -d "{\"ida\":\"dwa\",\"idp\":\"phone\",\"vid\":\"$vid\",\"ident\":\"demo@corvex.local\",\"token\":\"Corvex123!\",\"storePwd\":true}"
tok=$(awk -F': ' 'tolower($1)=="k-token"{print $2}' "$work/h" | tr -d '\r')
step "sign in" test -n "$tok"
K="k-token: $tok"
step "current user" test "$(curl -s -H "$K" "$SIM_API/cxs/user" | json 'd["email"]')" = demo@corvex.local
step "bind node $vid" test "$(curl -s -X POST -H "$K" "$SIM_API/cxs/unet/$vid" | json 'd["ok"]')" = True

# 2. The DTU list, first page of nine cards, with the paging header.
curl -s -D "$work/h" -o "$work/b" -H "$K" "$SIM_API/cxs/ops/dtus?pp=0&ps=9&pk=walk&k=&sts=&grp=&lbl=&_=0.5"
step "DTU list pages" grep -qiE '^px: 0,[0-9]+,9' "$work/h"
step "DTU list has nine cards" test "$(json 'len(d)' <"$work/b")" = 9

# 3. The private root, installed as the client does, then a service restart through the stand-in systemctl.
curl -s -H "$K" "$SIM_API/cxs/ctl/root" >"$work/root.json"
world=$(json 'd["world"]' <"$work/root.json")
mkdir -p "$ZT_HOME/moons.d"
json 'd["conf"]' <"$work/root.json" | base64 -d >"$ZT_HOME/moons.d/$world.moon"
export CORVEX_ZT_HOME=$ZT_HOME
PATH="$here/bin:$PATH" systemctl stop zerotier-one
step "service stopped" test "$(PATH="$here/bin:$PATH" systemctl is-active zerotier-one)" = inactive
PATH="$here/bin:$PATH" systemctl start zerotier-one
for _ in $(seq 1 40); do PATH="$here/bin:$PATH" systemctl is-active zerotier-one >/dev/null && break; sleep 0.25; done
step "service running again" curl -sf -H "$ztauth" -o /dev/null "$ZT_API/status"

# 4. The status channel, then the HMI Net switched on.
node --import "file://$here/node_modules/tsx/dist/loader.mjs" "$here/tools/ws-listen.ts" "${SIM_API/http/ws}/cxs/ws/dtu?k=$tok" 60 >"$work/ws.log" 2>&1 &
listener=$!
for _ in $(seq 1 40); do grep -q '^open' "$work/ws.log" && break; sleep 0.25; done
on=$(curl -s -X PUT -H "$K" -H 'content-type: application/json' "$SIM_API/cxs/ops/dtus/$DN/unet" -d "{\"dn\":\"$DN\"}")
nwid=$(echo "$on" | json 'd["result"]["nwid"]')
step "HMI Net switched on" test -n "$nwid"
for _ in $(seq 1 80); do grep -q "\"dn\":\"$DN\".*\"unet_sts\":\"work\"" "$work/ws.log" && break; sleep 0.25; done
step "status message: join" grep -q "\"dn\":\"$DN\".*\"unet_sts\":\"join\"" "$work/ws.log"
step "status message: work" grep -q "\"dn\":\"$DN\".*\"unet_sts\":\"work\"" "$work/ws.log"

# 5. Joining the network through the local API makes the DTU reachable.
curl -s -X POST -H "$ztauth" "$ZT_API/network/$nwid" >/dev/null
st=""
for _ in $(seq 1 40); do
  st=$(curl -s -H "$ztauth" "$ZT_API/network/$nwid" | json 'd["status"]+" "+d["name"]')
  [ "${st%% *}" = OK ] && break
  sleep 0.25
done
step "network joined ($st)" test "$st" = "OK cx-unet-${DN,,}"
ip=$(curl -s -H "$K" "$SIM_API/cxs/ops/dtus?k=$DN&pp=0&ps=9" | json 'd[0]["unet_ip"]')
listing=""
for _ in $(seq 1 40); do
  listing=$(curl -s --max-time 3 --user "root:$ftp_pass" "ftp://$ip:$ftp_port/") && [ -n "$listing" ] && break
  sleep 0.25
done
step "DTU FTP at $ip:$ftp_port" grep -q data_10000.bin <<<"$listing"
step "HMI host on $ip" hmi_host_up "$ip"

# 6. Switching off, leaving the network, signing out.
step "HMI Net switched off" test "$(curl -s -X DELETE -H "$K" "$SIM_API/cxs/ops/dtus/$DN/unet" | json 'd["ok"]')" = True
for _ in $(seq 1 80); do grep -q "\"dn\":\"$DN\".*\"unet_sts\":\"idle\"" "$work/ws.log" && break; sleep 0.25; done
step "status message: idle" grep -q "\"dn\":\"$DN\".*\"unet_sts\":\"idle\"" "$work/ws.log"
step "network left" test "$(curl -s -X DELETE -H "$ztauth" "$ZT_API/network/$nwid" | json 'd["result"]')" = True
step "sign out" test "$(curl -s -X POST -H "$K" "$SIM_API/cxs/sign-out" | json 'd["ok"]')" = True
step "signed out" test -z "$(curl -s -H "$K" "$SIM_API/cxs/user")"

echo "walk: $passed passed, $failed failed"
[ "$failed" = 0 ]
