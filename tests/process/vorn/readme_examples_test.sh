#!/usr/bin/env bash
# Runs the examples of the README as it stands, so that it cannot drift from
# the programs: every fenced block whose info string is
#   sh example          runs in bash (stopping at the first failed command;
#                       variables it sets are kept for the blocks after it),
#   toml example FILE   is written to FILE for the blocks after it,
#   c example           is compiled against the build's libvorn and run,
# in order, in one work directory, against a simulated dongle. The work
# directory looks like a source tree after scripts/demo (build-demo is the
# build tree), the build's vorn and vorn-dongle-sim are on PATH, SERIAL is the
# dongle's serial number, and hmac.key.hex, tdes.key, message and message.txt are there.
# Blocks without the marker (the scripts, sudo, output shown) are not run.
#   readme_examples_test.sh README BUILD_DIR SOURCE_DIR VORN SIMULATOR LIBVORN
set -uo pipefail
readme=$(realpath "$1") build=$(realpath "$2") source=$(realpath "$3")
vorn=$(realpath "$4") sim=$(realpath "$5") libvorn=$(realpath "$6")

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
chmod 700 "$work"
mkdir -m 700 "$work/run" "$work/config"
export XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config
export PATH="$(dirname "$vorn"):$(dirname "$sim"):$PATH"
unset VORN_DONGLE VORN_DEBUG
cd "$work" || exit 1
ln -s "$build" build-demo

for name in a; do
  "$sim" --name "$name" --state "$work/$name.state" >"$work/$name.log" 2>&1 &
  pids+=($!)
done
for name in a; do
  for _ in $(seq 1 200); do [[ -S $work/run/vorn-sim/$name.hid ]] && break; sleep 0.05; done
done
export SERIAL
SERIAL=$(vorn --json list | sed -n 's/^{"dongles":\[{[^}]*"serial":\([0-9]*\).*/\1/p')
[[ -n $SERIAL ]] || { echo "FAIL: no simulated dongle listed"; exit 1; }

( umask 077
  echo "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f6071829" >hmac.key.hex
  printf '0123456789abcdef' >tdes.key )
echo "a message for the dongle" >message
echo "a message for the dongle, by S/MIME" >message.txt

: >shell.vars
failures=0 blocks=0
run_block() { # INFO FILE
  local info=$1 file=$2 first
  first=$(grep -m1 -v '^\s*\(#.*\)\?$' "$file")
  case $info in
    "sh example")
      blocks=$((blocks + 1))
      # A reader types the blocks into one shell: variables a block sets
      # (M=...) are there for the blocks after it.
      local names
      names=$(sed -n 's/^\([A-Za-z_][A-Za-z0-9_]*\)=.*/\1/p' "$file" | sort -u | tr '\n' ' ')
      if ! bash -e -c 'source ./shell.vars; source "$1"; for v in $2; do declare -p "$v" 2>/dev/null || :; done >>./shell.vars' \
             block "$file" "$names" >"$file.out" 2>&1 </dev/null; then
        echo "FAIL: README block starting '$first':"; sed 's/^/    /' "$file.out"; failures=$((failures + 1))
      fi ;;
    "c example")
      blocks=$((blocks + 1))
      if ! cc -std=c11 -Wall -Werror -x c "$file" -x none -o example -I"$source/include" -I"$build/include" \
             "$libvorn" -Wl,-rpath,"$(dirname "$libvorn")" >"$file.out" 2>&1 || ! ./example >>"$file.out" 2>&1 </dev/null; then
        echo "FAIL: README C program:"; sed 's/^/    /' "$file.out"; failures=$((failures + 1))
      fi ;;
    "toml example "*)
      cp "$file" "${info#toml example }" ;;
  esac
}

# Split the README into its fenced blocks, each with its info string.
info="" inside="" n=0
while IFS= read -r line || [[ -n $line ]]; do
  if [[ $line =~ ^\`\`\`(.*)$ ]]; then
    if [[ -z $inside ]]; then
      inside=1 info=${BASH_REMATCH[1]} n=$((n + 1))
      info=${info%"${info##*[![:space:]]}"}
      : >"$work/block$n"
    else
      inside=""
      run_block "$info" "$work/block$n"
    fi
    continue
  fi
  [[ -n $inside ]] && printf '%s\n' "$line" >>"$work/block$n"
done <"$readme"

if [[ $blocks -eq 0 ]]; then echo "FAIL: no runnable example found in $readme"; exit 1; fi
if [[ $failures -ne 0 ]]; then echo "$failures of $blocks README examples failed"; exit 1; fi
echo "README: all $blocks examples ran"
