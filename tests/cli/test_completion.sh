#!/usr/bin/env bash
# The bash completion of ostrelctl: what it offers after each part of a command line.
# Usage: test_completion.sh COMPLETION_FILE
set -uo pipefail
. "$1"
failures=0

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
offers "ostrelctl identity " "set"
offers "ostrelctl identity set --p" "--pid --product"
offers "ostrelctl serial set --parity e" "even"
offers "ostrelctl gpio " "direction read write"
offers "ostrelctl gpio direction IO1" "IO10=in IO10=out IO11=in IO11=out IO12=in IO12=out IO13=in IO13=out IO14=in IO14=out IO15=in IO15=out IO16=in IO16=out"
offers "ostrelctl gpio write IO5=" "IO5=0 IO5=1"
offers "ostrelctl --timeout 50 factory-reset --y" "--yes"
offers "ostrelctl list --" "--help --json --timeout"
offers "ostrelctl --device /nonexistent/hidraw" ""
offers "ostrelctl pro" "program"
offers "ostrelctl a" "apply"
offers "ostrelctl program --c" "--count"
offers "ostrelctl program p.toml --start 5 --l" "--log"
[ "$failures" -eq 0 ] || exit 1
echo "completion offers what each place takes"
