#!/usr/bin/env bash
# CPack makes the Debian package from a build: its control fields, dependencies computed by
# dpkg-shlibdeps, and contents under /usr; unpacked into an empty root, it holds the same valid
# files as an install.
# Usage: test_deb.sh CPACK BUILD_DIR VERSION
set -euo pipefail
cpack=$1 build=$2 version=$3
. "$(dirname "$0")/installed_tree.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log" >&2; echo "FAIL: cpack failed" >&2; exit 1; }
shopt -s nullglob
debs=("$work"/out/ostrelsetcfg_"$version"_*.deb)
[ ${#debs[@]} -eq 1 ] || { ls -l "$work/out" >&2; echo "FAIL: expected one ostrelsetcfg_${version}_<arch>.deb" >&2; exit 1; }
deb=${debs[0]}

info=$(dpkg-deb --info "$deb")
field() { sed -n "s/^ $1: //p" <<<"$info"; }
[ "$(field Package)" = ostrelsetcfg ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Section)" = utils ] || fail "Section is '$(field Section)'"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$(field Architecture)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
[ "$(field Recommends)" = "fonts-arphic-uming, fonts-liberation2" ] || fail "Recommends is '$(field Recommends)'"
depends=$(field Depends)
depends_names=$(sed 's/ ([^)]*)//g; s/, /\n/g' <<<"$depends")
for dependency in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libudev1 \
                  qt6-translations-l10n libpq5; do
  grep -qxF "$dependency" <<<"$depends_names" || fail "Depends lacks $dependency: $depends"
done
# The host lists hidraw nodes itself; nothing links hidapi.
grep -q hidapi <<<"$depends_names" && fail "Depends names hidapi: $depends"

contents=$(dpkg-deb --contents "$deb")
grep -vE ' \./(usr/)?$' <<<"$contents" | grep -vE ' \./usr/' >&2 && fail "the package holds files outside /usr"
grep -E ' \./usr/local/' <<<"$contents" >&2 && fail "the package holds files under /usr/local"
for program in ostrelsetcfg ostrelsetcfg-bench ostrelctl; do
  grep -qE "^-rwxr-xr-x root/root .* \./usr/bin/$program\$" <<<"$contents" \
    || fail "/usr/bin/$program is not root's, mode 0755"
done
grep -qE '^-rw-r--r-- root/root .* \./usr/lib/udev/rules\.d/70-ostrel\.rules$' <<<"$contents" \
  || fail "/usr/lib/udev/rules.d/70-ostrel.rules is not root's, mode 0644"

dpkg-deb -x "$deb" "$work/root"
check_installed_tree "$work/root" /usr /usr/lib/udev/rules.d "$version"
[ "$failures" -eq 0 ] || { echo "$info" >&2; exit 1; }
echo "$(basename "$deb"): Depends: $depends"
