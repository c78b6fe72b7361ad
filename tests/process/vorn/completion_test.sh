#!/usr/bin/env bash
# The bash completion of vorn, as bash-completion drives it: the options a
# command takes and no others, the output formats it writes, and the serial
# numbers of the attached dongles after --dongle.
#   completion_test.sh COMPLETION_FILE VORN SIMULATOR
set -uo pipefail
completion=$1 vorn=$2 sim=$3

work=$(mktemp -d)
sim_pid=""
cleanup() {
  [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
chmod 700 "$work"
export XDG_RUNTIME_DIR=$work

source /usr/share/bash-completion/bash_completion
source "$completion"

failures=0
# complete LINE: what _vorn offers for the last word of LINE (split on blanks).
complete_line() {
  local line=$vorn${1#vorn}
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line COMP_POINT=${#line}
  COMPREPLY=()
  _vorn
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
}
# expect LINE WANTED UNWANTED: every word of WANTED offered, none of UNWANTED.
expect() {
  local line=$1 wanted=$2 unwanted=${3:-} got word
  got=" $(complete_line "$line") "
  for word in $wanted; do
    [[ $got == *" $word "* ]] || { echo "FAIL: '$line' does not offer $word (offers:$got)"; failures=$((failures + 1)); }
  done
  for word in $unwanted; do
    [[ $got == *" $word "* ]] && { echo "FAIL: '$line' offers $word (offers:$got)"; failures=$((failures + 1)); }
  done
}

expect "vorn " "list info area rsa errors"
expect "vorn area " "read write lock unlock"
expect "vorn area read 1 --out-format " "hex base64 raw values"
expect "vorn tea encrypt --out-format " "values"
expect "vorn hmac hash --out-format " "hex base64 raw" "values"
expect "vorn rsa pubkey 1 --out-format " "hex" "values"
expect "vorn area read 1 --" "--offset --length --out --out-format --json" "--in --hex --force --pem --iv"
expect "vorn area write 1 --" "--offset --hex --in --force" "--out --length --pem"
expect "vorn hmac key --" "--in --hex --force" "--values --out --pem --iv"
expect "vorn rsa pubkey 1 --" "--pem --out --in" "--force --files --hex"
expect "vorn rsa generate --" "--files --dir --force" "--pem --in --out"
expect "vorn tdes decrypt --" "--iv --out" "--force --pem"
expect "vorn list -" "--json --dongle --profile -q" "--force --out --in"
expect "vorn " "status provision backup restore wipe"
expect "vorn provision m.toml --" "--dry-run --force" "--out --in"
expect "vorn backup --" "--out" "--force --in"
expect "vorn wipe --" "--force --yes" "--out --in"

"$sim" --name a --state "$work/a.state" >/dev/null 2>&1 &
sim_pid=$!
for _ in $(seq 1 200); do [[ -S $work/vorn-sim/a.hid ]] && break; sleep 0.05; done
serial=$("$vorn" --json list | sed -n 's/.*"serial":\([0-9-]*\).*/\1/p')
if [[ -z $serial ]]; then
  echo "FAIL: no simulated dongle listed"; failures=$((failures + 1))
else
  expect "vorn --dongle " "$serial"
  expect "vorn info --dongle " "$serial"
fi

if [[ $failures -ne 0 ]]; then echo "$failures completion failures"; exit 1; fi
echo "completion: all cases passed"
