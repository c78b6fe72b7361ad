# Sourced by the tests of Windows programs against the Linux simulator: a
# temporary directory whose Vorn\ is the Linux simulator's runtime directory,
# so that a Windows program with %LOCALAPPDATA% = Z:<that directory> finds
# the simulator's TCP listener; both are gone when the script exits.
#   linux_sim_start SIM      sets tmp (the directory) and tmp_windows (its Z: name)
tmp=$(mktemp -d)
tmp_windows="Z:${tmp//\//\\}"
sim_pid=
linux_sim_cleanup() {
  [[ -n "$sim_pid" ]] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap linux_sim_cleanup EXIT
mkdir -m 700 "$tmp/Vorn"

linux_sim_start() {
  XDG_RUNTIME_DIR="$tmp/Vorn" "$1" --tcp --name linux --state "$tmp/linux.state" >"$tmp/sim.log" 2>&1 </dev/null &
  sim_pid=$!
  for _ in $(seq 100); do
    [[ -e "$tmp/Vorn/vorn-sim/linux.hid.tcp" ]] && break
    sleep 0.1
  done
  [[ -e "$tmp/Vorn/vorn-sim/linux.hid.tcp" ]] || { cat "$tmp/sim.log"; exit 1; }
}
