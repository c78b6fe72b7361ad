#!/usr/bin/env bash
# The Linux simulator with --tcp, its runtime directory made the Windows
# program's %LOCALAPPDATA%\Vorn; the Windows client under Wine finds it there.
#   linux_sim_client_test.sh CLIENT_EXE LINUX_SIM WINE
set -euo pipefail
client=$1 sim=$2 wine=$3
tmp=$(mktemp -d)
sim_pid=
cleanup() {
  [[ -n "$sim_pid" ]] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
mkdir -m 700 "$tmp/Vorn"
XDG_RUNTIME_DIR="$tmp/Vorn" "$sim" --tcp --name linux --state "$tmp/linux.state" >"$tmp/sim.log" 2>&1 </dev/null &
sim_pid=$!
for _ in $(seq 100); do
  [[ -e "$tmp/Vorn/vorn-sim/linux.hid.tcp" ]] && break
  sleep 0.1
done
[[ -e "$tmp/Vorn/vorn-sim/linux.hid.tcp" ]] || { cat "$tmp/sim.log"; exit 1; }
# The announce file is the user's alone.
[[ "$(stat -c %a "$tmp/Vorn/vorn-sim/linux.hid.tcp")" == 600 ]] || { echo "announce file not 0600"; exit 1; }
"$wine" "$client" "Z:${tmp//\//\\}" </dev/null
