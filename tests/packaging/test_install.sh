#!/usr/bin/env bash
# `cmake --install` of a build, staged with DESTDIR, puts every file in its place for a /usr/local
# prefix, the udev rule where udev reads rules, and each file passes its validator.
# Usage: test_install.sh CMAKE BUILD_DIR VERSION
set -euo pipefail
cmake=$1 build=$2 version=$3
. "$(dirname "$0")/installed_tree.sh"

udev_dir=$(sed -n 's/^OSTREL_UDEV_RULES_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$udev_dir" ] || { echo "FAIL: OSTREL_UDEV_RULES_DIR is not in $build/CMakeCache.txt" >&2; exit 1; }

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage "$cmake" --install "$build" --prefix /usr/local >/dev/null

check_installed_tree "$stage" /usr/local "$udev_dir" "$version"
[ "$failures" -eq 0 ] || exit 1
echo "installed tree under /usr/local and $udev_dir is complete and valid"
