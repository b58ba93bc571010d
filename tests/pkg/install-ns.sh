#!/usr/bin/env bash
# Runs inside private mount and network namespaces (pkg.sh install): the
# system's folders are overlaid with empty writable layers, so dpkg installs
# and removes for real while the machine's own files stay untouched, and what
# the package leaves behind shows up in the layers; the loopback network is
# this run's alone.
#
#   install-ns.sh DEB SOURCE_DIR BUILD_DIR
set -euo pipefail
deb=$1
src=$2
build=$3
pkg=$(dpkg-deb --field "$deb" Package)

tmp=$(mktemp -d /tmp/corvex-pkg-XXXXXX)
chmod 755 "$tmp"
sim_pid=""
prog_pid=""
cleanup() {
  # Runs to the end whatever already ended.
  set +e
  [ -n "$prog_pid" ] && kill "$prog_pid" 2>/dev/null
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null
    wait "$sim_pid" 2>/dev/null
  fi
  # Whatever still runs in this run's own network namespace was started by
  # it (a program its update started again, say).
  local me pid
  me=$(readlink /proc/$$/ns/net)
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    [ "$pid" = $$ ] && continue
    [ "$(readlink "/proc/$pid/ns/net" 2>/dev/null)" = "$me" ] && kill "$pid" 2>/dev/null
  done
  for d in /opt /usr /var /etc; do umount -l "$d" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

passed=0
# step WHAT COMMAND...: the command must succeed; on failure the program's
# and the simulator's output are shown.
step() {
  local what=$1
  shift
  if "$@"; then
    echo "ok   $what"
    passed=$((passed + 1))
  else
    echo "FAIL $what" >&2
    for f in "$tmp/dpkg.log" "$tmp/prog.out" "$tmp/sim.log" "$tmp/store.log" "$tmp/pkexec.log" \
      "$tmp"/home2/.local/state/*/logs/upgrade.log "$tmp"/home2/.local/state/*/logs/app.log; do
      [ -s "$f" ] && { echo "--- $f" >&2; tail -n 30 "$f" >&2; }
    done
    exit 1
  fi
}

ip link set lo up
for d in /opt /usr /var /etc; do
  n=${d#/}
  mkdir -p "$tmp/$n.upper" "$tmp/$n.work"
  mount -t overlay overlay -o "lowerdir=$d,upperdir=$tmp/$n.upper,workdir=$tmp/$n.work" "$d"
done

# --- install ----------------------------------------------------------------
step "dpkg installs $pkg" sh -c 'dpkg -i "$1" >"$2" 2>&1' sh "$deb" "$tmp/dpkg.log"
dpkg -L "$pkg" >"$tmp/files"
dir=/opt/$pkg
desktop=$(grep '^/usr/share/applications/.*\.desktop$' "$tmp/files")
exe=$(sed -n 's/^Exec=//p' "$desktop")
name=$(basename "$exe")
step "program and watch library under $dir" test -x "$exe" -a -f "$dir/libhxpwatchc.so"
step "desktop entry, metainfo and icons installed" \
  grep -qE "^/usr/share/(applications/.*\.desktop|metainfo/.*\.xml|icons/hicolor/256x256/apps/.*\.png)$" "$tmp/files"
step "package folder not writable by the user" test "$(stat -c %U:%a "$dir")" = root:755
# pkexec runs the update helper only from its installed place, and only
# with an administrator's consent.
update_policy=$(grep '^/usr/share/polkit-1/actions/.*\.update\.policy$' "$tmp/files")
step "update helper's polkit action names the installed helper" /usr/bin/python3 -c '
import sys, xml.etree.ElementTree as ET
a = ET.parse(sys.argv[1]).getroot().find("action")
path = [x.text for x in a.findall("annotate") if x.get("key") == "org.freedesktop.policykit.exec.path"]
d = a.find("defaults")
sys.exit(0 if path == [sys.argv[2]] and all(d.find(k).text == "auth_admin" for k in ("allow_any", "allow_inactive", "allow_active")) else 1)
' "$update_policy" "$dir/corvex-update-helper"
step "update helper owned by root and not writable by others" test "$(stat -c %U:%a "$dir/corvex-update-helper")" = root:755

# --- run as an ordinary user against the simulated cloud -------------------
user=nobody
home=$tmp/home
mkdir -p "$home" "$tmp/run"
chown "$user" "$home" "$tmp/run"
chmod 700 "$tmp/run"

"$src/sim/run" --edition both --zt-home "$tmp/zt-home" >"$tmp/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 1 300); do
  grep -q "sim ready" "$tmp/sim.log" && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$tmp/sim.log"; exit 1; }
  sleep 0.2
done
step "simulated cloud ready" grep -q "sim ready" "$tmp/sim.log"

token=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
# Started from the user's home, as a desktop's launcher does; the program
# chooses its working folder itself.
(cd "$home" && exec setpriv --reuid="$user" --regid=nogroup --clear-groups \
  env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$tmp/run" LANG=C.UTF-8 \
  CORVEX_SHELL=http CORVEX_HTTP_ADDR=127.0.0.1:0 CORVEX_BRIDGE_TOKEN="$token" \
  CORVEX_ZT_HOME="$tmp/zt-home" "$exe") >"$tmp/prog.out" 2>&1 &
prog_pid=$!
for _ in $(seq 1 150); do
  grep -q "listening on http://" "$tmp/prog.out" && break
  kill -0 "$prog_pid" 2>/dev/null || break
  sleep 0.2
done
step "installed program serves its HTTP shell" grep -q "listening on http://" "$tmp/prog.out"
base=$(grep -o 'listening on http://[0-9.:]*' "$tmp/prog.out" | head -n1 | sed 's/listening on //')

# bridge METHOD JSON-ARGS: the method's answer (an Ack) as JSON.
bridge() {
  curl -s -X POST -H "X-Bridge-Token: $token" -H 'content-type: application/json' -d "$2" "$base/__bridge/call/$1"
}
# is JSON PYTHON-TEST: the test holds for the JSON value d.
is() { /usr/bin/python3 -c 'import json,sys; d=json.loads(sys.argv[1]); sys.exit(0 if eval(sys.argv[2]) else 1)' "$1" "$2"; }

case $pkg in
  *-cn) region=China ident=13800000001 ;;
  *) region=Europe ident=demo@corvex.local ;;
esac
step "UI page served" sh -c 'curl -sf "$1/" | grep -qi "<html"' sh "$base"
step "region $region selected" is "$(bridge SetCxsAddr "[\"$region\"]")" 'not d["err"]'
curl -s -D "$tmp/h" -o "$tmp/b" -X POST "$base/cxs/sign-in" -H 'content-type: application/json' \
  -d "{\"ida\":\"dwa\",\"idp\":\"phone\",\"vid\":\"\",\"ident\":\"$ident\",\"token\":\"Corvex123!\",\"storePwd\":false}"
ktok=$(awk -F': ' 'tolower($1)=="k-token"{print $2}' "$tmp/h" | tr -d '\r')
step "signed in through the installed program's proxy" test -n "$ktok"
step "session handed to the back end" is "$(bridge PutSid "[\"$ktok\"]")" 'not d["err"]'
step "current user is $ident" is "$(curl -s -H "k-token: $ktok" "$base/cxs/user")" \
  "'$ident' in (d.get('email'), d.get('phone'))"

# The user's choices and the logs go to the user's state folder.
bridge SetAppLang '["zh-CN"]' >/dev/null
state=$home/.local/state/$name
step "logs in the user's state folder" test -s "$state/logs/app.log" -a -s "$state/logs/gui.log"
step "language choice in the user's state folder" test -f "$state/locale_env"
step "nothing written beside the installed program" \
  test "$(cd "$dir" && find . -mindepth 1 | sort | sed 's|^\.||')" = "$(grep "^$dir/" "$tmp/files" | sed "s|^$dir||" | sort)"

# The installed program compares itself, where the package put it, with the
# releases (the simulated cloud always has a newer one).
want_md5=$(md5sum "$exe" | cut -d' ' -f1 | tr a-f A-F)
step "update check compares the installed program" is "$(bridge GetNewApp '[]')" \
  "not d['err'] and d['data']['md5'] == '$want_md5' and d['data']['new_name'] != ''"

kill -TERM "$prog_pid"
status=0
wait "$prog_pid" || status=$?
prog_pid=""
step "program ends cleanly on SIGTERM" test "$status" -eq 0

# --- update through the package manager --------------------------------------
# The simulator's storage alone (sim/peer) takes the simulator's place on its port. The release
# script uploads a newer release (the program with one more line, in a
# package with a higher version), signed with the local cloud's test key; the
# installed program finds it, downloads its package, checks its signature
# and hands it to its update helper through a stand-in for pkexec (run as
# root, it only runs the command); the helper checks its own copy again and
# gives it to the real apt-get.
kill "$sim_pid" 2>/dev/null
wait "$sim_pid" 2>/dev/null || true
sim_pid=""
key_id=$(sed -n 's/^#define CORVEX_OSS_KEY_ID "\(.*\)"$/\1/p' "$build/generated/corvex_build.h")
key_secret=$(sed -n 's/^#define CORVEX_OSS_KEY_SECRET "\(.*\)"$/\1/p' "$build/generated/corvex_build.h")
mkdir -p "$tmp/store/r7-cx-app"
"$src/sim/peer" oss --root "$tmp/store" --port 18070 \
  --key "$key_id:$key_secret" --writer "releasekey:releasesecret" >"$tmp/store.log" 2>&1 &
sim_pid=$!
for _ in $(seq 1 100); do grep -q "^PORTS " "$tmp/store.log" && break; sleep 0.1; done
step "object storage listening" grep -q "^PORTS 18070 " "$tmp/store.log"

version=$(dpkg-deb --field "$deb" Version)
v2=$version.1
dpkg-deb -R "$deb" "$tmp/v2"
printf '\n# release %s\n' "$v2" >>"$tmp/v2$exe"
sed -i "s/^Version: .*/Version: $v2/" "$tmp/v2/DEBIAN/control"
(cd "$tmp/v2" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum >DEBIAN/md5sums)
dpkg-deb --root-owner-group -b "$tmp/v2" "$tmp/${pkg}_${v2}.deb" >/dev/null
cp "$tmp/v2$exe" "$tmp/${name}_$v2"
step "release uploaded" env CORVEX_RELEASE_KEY_ID=releasekey CORVEX_RELEASE_KEY_SECRET=releasesecret \
  CORVEX_RELEASE_SIGNING_KEY="$src/sim/keys/release-test.pem" \
  "$src/scripts/release" "$build" --program "$tmp/${name}_$v2" --deb "$tmp/${pkg}_${v2}.deb" \
  --endpoint http://127.0.0.1:18070
new_md5=$(md5sum "$tmp/${name}_$v2" | cut -d' ' -f1 | tr a-f A-F)

printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>%s/pkexec.log\nexec "$@"\n' "$tmp" >/usr/bin/pkexec
chmod 755 /usr/bin/pkexec
mkdir -p "$tmp/home2"
(cd / && exec env -i PATH=/usr/bin:/bin HOME="$tmp/home2" XDG_RUNTIME_DIR="$tmp/home2" LANG=C.UTF-8 \
  CORVEX_SHELL=http CORVEX_HTTP_ADDR=127.0.0.1:6390 CORVEX_BRIDGE_TOKEN="$token" \
  CORVEX_ZT_HOME="$tmp/zt-home" "$exe") >"$tmp/prog.out" 2>&1 &
prog_pid=$!
base=http://127.0.0.1:6390
for _ in $(seq 1 150); do grep -q "listening on http://" "$tmp/prog.out" && break; sleep 0.2; done
rec=$(bridge GetNewApp '[]')
step "update check offers the release" is "$rec" "d['data']['new_name'] == 'Ostrel/${name}_$v2' and d['data']['new_md5'] == '$new_md5'"
step "release's package downloaded" is "$(bridge PullApp "[\"Ostrel/${name}_$v2\"]")" 'not d["err"]'
step "download in the user's folder" test -f "$tmp/home2/.local/state/$name/update.deb"
# The call does not come back: the program quits once the package is in.
bridge UpdateApp '[]' >/dev/null 2>&1 &
# (a child that ended stays a zombie until it is waited for)
running() { local st; st=$(ps -o stat= -p "$1" 2>/dev/null) && [ -n "$st" ] && [ "${st#Z}" = "$st" ]; }
for _ in $(seq 1 300); do running "$prog_pid" || break; sleep 0.2; done
step "old program ended" sh -c '! ps -o stat= -p "$1" | grep -qv "^Z"' sh "$prog_pid"
wait "$prog_pid" 2>/dev/null || true
prog_pid=""
step "update helper asked" grep -q "^$dir/corvex-update-helper install Ostrel/deb/${name}_$v2.deb [A-Za-z0-9+/=]*$" "$tmp/pkexec.log"
step "helper's copy gone" test ! -e /var/cache/corvex-update
step "package manager installed $v2" test "$(dpkg-query -W -f '${Version}' "$pkg")" = "$v2"
# The first package, properly signed by the maker, is older than what is now
# installed: the helper itself refuses to go back (status 3), with rights.
old_key="Ostrel/deb/${name}_$version.deb"
printf '%s\n%s\n' "$old_key" "$(sha256sum "$deb" | cut -d' ' -f1)" >"$tmp/old.msg"
old_sig=$(openssl pkeyutl -sign -inkey "$src/sim/keys/release-test.pem" -rawin -in "$tmp/old.msg" | base64 -w0)
old_status=0
"$dir/corvex-update-helper" install "$old_key" "$old_sig" <"$deb" >"$tmp/old.out" 2>&1 || old_status=$?
step "helper refuses the older package" sh -c 'test "$1" -eq 3 && grep -q "older than" "$2"' sh "$old_status" "$tmp/old.out"
step "still $v2 installed" test "$(dpkg-query -W -f '${Version}' "$pkg")" = "$v2"
for _ in $(seq 1 150); do curl -s -o /dev/null "$base/" && break; sleep 0.2; done
step "new program started and finds nothing newer" is "$(bridge GetNewApp '[]')" \
  "d['data']['md5'] == '$new_md5' and d['data']['new_name'] == ''"
new_pid=$(ss -ltnpH 'sport = :6390' | grep -o 'pid=[0-9]*' | head -n1 | cut -d= -f2)
if [ -n "$new_pid" ]; then
  step "it runs the installed file" test "$(readlink "/proc/$new_pid/exe")" = "$exe"
  kill -TERM "$new_pid"
  for _ in $(seq 1 100); do kill -0 "$new_pid" 2>/dev/null || break; sleep 0.1; done
fi
kill "$sim_pid" 2>/dev/null
wait "$sim_pid" 2>/dev/null || true
sim_pid=""
rm -f /usr/bin/pkexec
dpkg -L "$pkg" >"$tmp/files"

# --- the window carries the class the desktop entry names ------------------
# (a dock ties the running window to the menu entry by it)
if command -v xvfb-run >/dev/null && command -v xdotool >/dev/null; then
  wmclass=$(sed -n 's/^StartupWMClass=//p' "$desktop")
  mkdir -p "$tmp/winhome"
  HOME=$tmp/winhome XDG_RUNTIME_DIR=$tmp/winhome CORVEX_ZT_HOME="$tmp/zt-home" \
    timeout 120 env -u CORVEX_SHELL xvfb-run -a sh -c '
      "$1" >"$2/window.out" 2>&1 &
      p=$!
      # A search walks the window tree while the toolkit makes and drops
      # windows; one that vanishes under it ends the search with an X error,
      # so it is asked again.
      for _ in $(seq 1 120); do
        w=$(xdotool search --onlyvisible --name "^Corvex2_" 2>/dev/null | head -n1)
        [ -n "$w" ] && xprop -id "$w" WM_CLASS >"$2/wmclass" 2>/dev/null && break
        sleep 0.5
      done
      kill -TERM $p; wait $p' sh "$exe" "$tmp" "$wmclass" || true
  step "window class is $wmclass" grep -q "= \"$wmclass\", \"$wmclass\"" "$tmp/wmclass"
fi

# --- remove -----------------------------------------------------------------
step "dpkg purges $pkg" sh -c 'dpkg --purge "$1" >"$2" 2>&1' sh "$pkg" "$tmp/dpkg.log"
left=""
while read -r f; do
  [ "$f" = /. ] && continue
  [ -e "$f" ] && [ ! -d "$f" ] && left+=" $f"
done <"$tmp/files"
step "every installed file removed" test -z "$left"
step "nothing left under /opt" test -z "$(find "$tmp/opt.upper" -mindepth 1 -print -quit)"
# The layers hold everything written to the system since the start; after the
# purge only the indexes the system rebuilt (icons, desktop entries) and
# dpkg's own records (its log, the previous status) may stay, and no index
# may still mention the package.
step "no file of the package left in the system" \
  test -z "$(find "$tmp/usr.upper" "$tmp/var.upper" "$tmp/etc.upper" -iname '*corvex*' -print)"
step "no system index still names it" test -z "$(grep -rlai corvex "$tmp/usr.upper" "$tmp/etc.upper" || true)"
step "the user's own files stay" test -s "$state/logs/app.log"
echo "install: $passed passed"
