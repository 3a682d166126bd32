#!/usr/bin/env bash
# The bash completion of ostrelctl: what it offers after each part of a command line, the IDs of
# the HID devices in a sysfs of the test's own among them.
# Usage: test_completion.sh COMPLETION_FILE
set -uo pipefail
. "$1"
failures=0

# A sysfs with three hidraw nodes, two of one product.
_ostrelctl_sysfs=$(mktemp -d)
trap 'rm -rf "$_ostrelctl_sysfs"' EXIT
node() {
  mkdir -p "$_ostrelctl_sysfs/class/hidraw/$1/device"
  printf 'DRIVER=hid-generic\nHID_ID=%s\nHID_NAME=x\n' "$2" >"$_ostrelctl_sysfs/class/hidraw/$1/device/uevent"
}
node hidraw0 0003:00001209:00000001
node hidraw1 0003:00001209:00000001
node hidraw2 0003:00002E8A:0000000A

# offers "WORDS..." EXPECTED: completes the last word and compares the sorted offers.
offers() {
  local line=$1 expected=$2
  read -r -a COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _ostrelctl
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//')
  if [ "$got" != "$expected" ]; then
    echo "FAIL: '$line' offers '$got', not '$expected'" >&2
    failures=$((failures + 1))
  fi
}

offers "ostrelctl s" "serial show"
offers "ostrelctl --id 1209:0001 s" "serial show"
offers "ostrelctl -" "--device --dry-run --help --id --json --location --quiet --serial --timeout --version -V -h -q"
offers "ostrelctl identity " "set"
# After identity set: the fields as operands, and the chip choice.
offers "ostrelctl identity set " "--device --dry-run --force --help --id --json --location --no-verify --serial --timeout -q manufacturer= pid= product= serial= vid="
offers "ostrelctl identity set p" "pid= product="
offers "ostrelctl identity set --serial BENCH-02 s" "serial="
offers "ostrelctl identity set --p" ""
offers "ostrelctl serial set --parity e" "even"
offers "ostrelctl gpio " "direction read write"
offers "ostrelctl gpio direction IO1" "IO10=in IO10=out IO11=in IO11=out IO12=in IO12=out IO13=in IO13=out IO14=in IO14=out IO15=in IO15=out IO16=in IO16=out"
offers "ostrelctl gpio write IO5=" "IO5=0 IO5=1"
offers "ostrelctl --timeout 50 factory-reset -" "--device --dry-run --help --id --json --location --serial --timeout --yes -q -y"
offers "ostrelctl list --" "--help --json --timeout"
offers "ostrelctl --device /nonexistent/hidraw" ""
# --id completes the IDs of the devices plugged in, each once.
offers "ostrelctl --id " "1209:0001 2e8a:000a"
offers "ostrelctl show --id 2" "2e8a:000a"
offers "ostrelctl udev-rule " "1209:0001 2e8a:000a"
offers "ostrelctl udev-rule 1234:abcd --g" "--group"
offers "ostrelctl udev-rule 1234:abcd --group roo" "root"
offers "ostrelctl pro" "program"
offers "ostrelctl a" "apply"
offers "ostrelctl program --t" "--template --timeout"
offers "ostrelctl program --l" "--ledger --location --log"
offers "ostrelctl program p.toml --start 5 --l" "--ledger --location --log"
offers "ostrelctl program --template 'OST-{:06}' --c" "--count"
offers "ostrelctl backup --f" "--force"
offers "ostrelctl help " "apply backup factory-reset gpio help identity ledger list program serial show udev-rule"
offers "ostrelctl ledger " "init show"
offers "ostrelctl ledger show --" "--csv --help --json --ledger --station --template"
offers "ostrelctl ledger init --g" "--grant --grant-view"
offers "ostrelctl program p.toml --le" "--ledger"
offers "ostrelctl program p.toml --ledger line3 --st" "--start --station"
offers "ostrelctl help ledger " "init show"
# --ledger offers the services of the service file libpq reads.
PGSERVICEFILE=$(mktemp)
printf '[line3]\nhost=db1\ndbname=line3\n\n[line4]\nhost=db2\n' >"$PGSERVICEFILE"
export PGSERVICEFILE
offers "ostrelctl ledger show --ledger line" "line3 line4"
offers "ostrelctl program p.toml --template T --ledger l" "line3 line4"
rm -f "$PGSERVICEFILE"
unset PGSERVICEFILE
offers "ostrelctl help gpio w" "write"
[ "$failures" -eq 0 ] || exit 1
echo "completion offers what each place takes"
