#!/usr/bin/env bash
# Checks of the Debian package of a build folder's edition.
#
#   pkg.sh build    BUILD OUT   builds the package into OUT (emptied first)
#   pkg.sh lintian  BUILD OUT   lintian: no error, no warning beyond the known ones
#   pkg.sh metainfo BUILD OUT   the AppStream metainfo and the desktop entry validate
#   pkg.sh install  BUILD OUT   installs it in private mount and network
#                               namespaces, runs the installed program in its
#                               HTTP shell against the simulated cloud, signs
#                               in, removes the package
#
# Exit status 77: the check cannot run here (skipped).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
cmd=$1
build=$(cd "$2" && pwd)
out=$3

# lintian's informational tags stay (see the report): the program and the
# watch library are built with the project's own compiler flags, without the
# distribution's fortified functions and immediate binding.
fail() { echo "pkg: $*" >&2; exit 1; }
deb_file() {
  local f
  f=$(ls "$out"/*.deb 2>/dev/null | head -n1)
  [ -n "$f" ] || fail "no package in $out (pkg.build first)"
  echo "$f"
}

case $cmd in
build)
  rm -rf "$out"
  mkdir -p "$out"
  "$src/scripts/package" "$build" --out "$out"
  # The window's libraries are needed though the program loads them only
  # when a window opens (its window module is not an installed file).
  depends=$(dpkg-deb -f "$(deb_file)" Depends)
  for lib in libwebkit2gtk-4.1-0 libgtk-3-0 libcurl4; do
    grep -q "\b$lib\b" <<<"$depends" || fail "the package does not depend on $lib: $depends"
  done
  ;;

lintian)
  command -v lintian >/dev/null || { echo "pkg: lintian is not installed"; exit 77; }
  deb=$(deb_file)
  # Exit status 0 only without errors and warnings (and when lintian ran).
  lintian --no-cfg --fail-on error,warning --display-level '>=warning' "$deb" || fail "lintian found errors or warnings"
  ;;

metainfo)
  command -v appstreamcli >/dev/null || { echo "pkg: appstreamcli is not installed"; exit 77; }
  deb=$(deb_file)
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  dpkg-deb -x "$deb" "$tmp"
  meta=$(ls "$tmp"/usr/share/metainfo/*.metainfo.xml)
  desktop=$(ls "$tmp"/usr/share/applications/*.desktop)
  appstreamcli validate --no-net --explain "$meta"
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop"
  fi
  # The entry names the program and icon the package installs, and the
  # window class the program's window carries (its file name).
  exe=$(sed -n 's/^Exec=//p' "$desktop")
  [ -x "$tmp$exe" ] || fail "Exec=$exe is not in the package"
  [ "$(sed -n 's/^StartupWMClass=//p' "$desktop")" = "$(basename "$exe")" ] || fail "StartupWMClass is not the program's name"
  icon=$(sed -n 's/^Icon=//p' "$desktop")
  for size in 16x16 32x32 48x48 64x64 128x128 256x256; do
    png="$tmp/usr/share/icons/hicolor/$size/apps/$icon.png"
    [ -f "$png" ] || fail "icon $size missing"
    [ "$(file -b "$png" | grep -o '[0-9]* x [0-9]*' | tr -d ' ')" = "$size" ] || fail "icon $size has another size: $(file -b "$png")"
  done
  for lang in tr zh_CN; do
    grep -q "^Name\[$lang\]=" "$desktop" || fail "no name in $lang"
  done
  echo "pkg: metainfo and desktop entry valid"
  ;;

install)
  [ "$(id -u)" -eq 0 ] || { echo "pkg: the install check needs root (mount namespace)"; exit 77; }
  deb=$(deb_file)
  # A network namespace of its own too: the simulated cloud's fixed ports
  # never meet another simulator on this machine.
  exec unshare --mount --net --propagation private "$here/install-ns.sh" "$deb" "$src" "$build"
  ;;

*)
  fail "unknown check $cmd"
  ;;
esac
