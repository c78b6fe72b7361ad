#!/usr/bin/env bash
# vorn-pkcs11.dll under Wine (pkcs11_module_client.exe) against the Windows
# simulator, or with LINUX_SIM the Linux one over its TCP listener; then
# OpenSSL checks the HMAC-SHA1 signature the module made, and the module's
# refusal of a store file others may read is read from its standard error.
#   pkcs11_module_test.sh CLIENT_EXE WINE [LINUX_SIM]
set -euo pipefail
client=$1 wine=$2 sim=${3:-}
source "$(dirname "${BASH_SOURCE[0]}")/../linux_sim/linux_sim.sh"
start=(--start-sim)
if [[ -n "$sim" ]]; then
  linux_sim_start "$sim"
  start=()
fi
status=0
"$wine" "$client" "$tmp_windows" "${start[@]}" </dev/null >"$tmp/client.out" 2>"$tmp/client.err" || status=$?
cat "$tmp/client.out" "$tmp/client.err"
[[ $status == 0 ]] || exit 1

grep -q 'store file [0-9]*: readable by other users; labels and certificates are not kept' "$tmp/client.err" || {
  echo "the module did not say why it refused the store file"; exit 1; }
key=$(cat "$tmp/hmac.key")
mac=$(openssl dgst -sha1 -mac HMAC -macopt "hexkey:$key" -r "$tmp/hmac.data" | cut -d' ' -f1)
[[ "$mac" == "$(cat "$tmp/hmac.sig")" ]] || { echo "HMAC-SHA1 differs: module $(cat "$tmp/hmac.sig"), OpenSSL $mac"; exit 1; }
echo "OpenSSL: the module's HMAC-SHA1 signature is right"
