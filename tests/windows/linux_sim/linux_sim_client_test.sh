#!/usr/bin/env bash
# The Linux simulator with --tcp, its runtime directory made the Windows
# program's %LOCALAPPDATA%\Vorn; the Windows client under Wine finds it there.
#   linux_sim_client_test.sh CLIENT_EXE LINUX_SIM WINE
set -euo pipefail
client=$1 sim=$2 wine=$3
source "$(dirname "${BASH_SOURCE[0]}")/linux_sim.sh"
linux_sim_start "$sim"
# The announce file is the user's alone.
[[ "$(stat -c %a "$tmp/Vorn/vorn-sim/linux.hid.tcp")" == 600 ]] || { echo "announce file not 0600"; exit 1; }
"$wine" "$client" "$tmp_windows" </dev/null
