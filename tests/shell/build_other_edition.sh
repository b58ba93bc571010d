#!/usr/bin/env bash
# Builds the executable of the other edition for the side-by-side window
# test: program only (no tests, placeholder UI), kept between runs so that
# later runs only rebuild what changed.
#   build_other_edition.sh <source dir> <build dir> <edition> <cloud>
set -euo pipefail
src=$1 dir=$2 edition=$3 cloud=$4
cmake -S "$src" -B "$dir" -G Ninja -DCORVEX_EDITION="$edition" -DCORVEX_CLOUD="$cloud" \
  -DCORVEX_BUILD_TESTS=OFF -DCORVEX_BUILD_FRONTEND=OFF >/dev/null
cmake --build "$dir" --target corvex -j 2
