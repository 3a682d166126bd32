#!/usr/bin/env bash
# scripts/run without a display says so in one line on standard error and ends, nonzero, before
# set-up or build; with a display, or with a Qt platform that needs none, it goes on to set-up.
# A copy of scripts/run runs beside a scripts/setup that only records that it was called.
# Usage: test_run_display.sh SOURCE_DIR
set -euo pipefail
src=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/scripts"
cp "$src/scripts/run" "$work/scripts/run"
cat >"$work/scripts/setup" <<'SETUP'
#!/bin/sh
touch "$(dirname "$0")/../setup-ran"
exit 3
SETUP
chmod +x "$work/scripts/setup"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# check NAME refuses|proceeds [VAR=VALUE...]: scripts/run with only these display variables set.
check() {
  local name=$1 expect=$2
  shift 2
  rm -f "$work/setup-ran"
  local status=0
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@" "$work/scripts/run" \
    >"$work/out" 2>"$work/err" || status=$?
  if [ "$expect" = refuses ]; then
    [ "$status" -ne 0 ] || fail "$name: exit status 0"
    [ ! -e "$work/setup-ran" ] || fail "$name: set-up ran"
    [ ! -s "$work/out" ] || fail "$name: printed on standard output: $(cat "$work/out")"
    [ "$(wc -l <"$work/err")" -eq 1 ] || fail "$name: not one line on standard error: $(cat "$work/err")"
    grep -qF 'xvfb-run scripts/run' "$work/err" || fail "$name: does not say how to get a display"
  else
    [ -e "$work/setup-ran" ] || fail "$name: did not go on to set-up: $(cat "$work/err")"
    [ "$status" -eq 3 ] || fail "$name: exit status $status, not set-up's 3"
  fi
}

check "no variables" refuses
check "both empty" refuses DISPLAY= WAYLAND_DISPLAY=
check "empty platform" refuses QT_QPA_PLATFORM=
check "X11 platform" refuses QT_QPA_PLATFORM=xcb
check "Wayland platforms" refuses 'QT_QPA_PLATFORM=wayland-egl;xcb'
check "X11 display" proceeds DISPLAY=:0
check "Wayland display" proceeds WAYLAND_DISPLAY=wayland-0
check "X11 display, X11 platform" proceeds DISPLAY=:0 QT_QPA_PLATFORM=xcb
check "offscreen platform" proceeds QT_QPA_PLATFORM=offscreen
check "platform with options" proceeds QT_QPA_PLATFORM=vnc:size=800x600
check "offscreen after Wayland" proceeds 'QT_QPA_PLATFORM=wayland;offscreen'

[ "$failures" -eq 0 ] || exit 1
echo "scripts/run refuses to start without a display, and starts with one"
