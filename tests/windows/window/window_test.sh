#!/usr/bin/env bash
# The Win32 window under Xvfb and Wine, with the Windows simulator running:
# the scripted screenshot run (both pages, the longest values, group frames,
# a message box), then the single-instance guard: a second copy shows
# "別のインスタンスが起動中です" and ends with 0; once the first copy has
# ended, a new start succeeds.
#   window_test.sh DEMO_EXE SIM_EXE WINE SCREENSHOT_DIR
set -euo pipefail
demo=$1 sim=$2 wine=$3 shots=$4
tmp=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
winpath() { echo "Z:${1//\//\\}"; }

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display" >/dev/null 2>&1 </dev/null &
pids+=($!)
for _ in $(seq 100); do [[ -s "$tmp/display" ]] && break; sleep 0.1; done
export DISPLAY=":$(cat "$tmp/display")"

# Japanese glyphs from Noto for the dialog font and the message boxes, and
# title bars drawn by Wine (Xvfb has no window manager).
"$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' /v 'MS UI Gothic' \
  /d 'Noto Sans CJK JP' /f >/dev/null </dev/null
"$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' /v Tahoma \
  /t REG_MULTI_SZ /d 'NotoSansCJK-Regular.ttc,Noto Sans CJK JP' /f >/dev/null </dev/null
"$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null </dev/null

# A simulated dongle in this prefix's %LOCALAPPDATA%.
"$wine" "$sim" --name window >"$tmp/sim.log" 2>&1 </dev/null &
pids+=($!)
announce=
for _ in $(seq 200); do
  announce=$(ls "$WINEPREFIX"/drive_c/users/*/AppData/Local/Vorn/vorn-sim/window.hid.tcp 2>/dev/null || true)
  [[ -n "$announce" ]] && break
  sleep 0.1
done
[[ -n "$announce" ]] || { echo "the simulator did not start:"; cat "$tmp/sim.log"; exit 1; }

fail=0
rm -rf "$shots"
mkdir -p "$shots"
"$wine" "$demo" --screenshots "$(winpath "$shots")" >"$tmp/run.log" 2>&1 </dev/null || fail=1
cat "$tmp/run.log"
grep -q 'screenshot run: 0 failure(s)' "$tmp/run.log" || fail=1
for picture in basic extended message basic-longest extended-longest; do
  [[ -s "$shots/$picture.png" ]] || { echo "missing $shots/$picture.png"; fail=1; }
done
# With a dongle there, the two buttons read it: no box asks for one.
if grep -q 'Vornを接続してください' "$tmp/run.log"; then echo "the window did not find the simulated dongle"; fail=1; fi
grep -q 'message box answered: GUSN取得エラー : -99' "$tmp/run.log" || fail=1

# The single-instance guard.
"$wine" "$demo" >/dev/null 2>&1 </dev/null &
first=$!
pids+=($first)
second_ok=0
for _ in $(seq 10); do
  sleep 1
  rm -rf "$tmp/second"
  code=0
  "$wine" "$demo" --screenshots "$(winpath "$tmp/second")" >"$tmp/second.log" 2>&1 </dev/null || code=$?
  if grep -q 'message box answered: 別のインスタンスが起動中です' "$tmp/second.log"; then
    [[ $code -eq 0 ]] && ! grep -q 'screenshot run' "$tmp/second.log" && second_ok=1
    cp "$tmp/second/message.png" "$shots/another-instance.png" 2>/dev/null || true
    break
  fi
done
[[ $second_ok -eq 1 ]] || { echo "a second copy was not refused as it should be:"; cat "$tmp/second.log"; fail=1; }
kill "$first"
wait "$first" 2>/dev/null || true
code=0
"$wine" "$demo" --screenshots "$(winpath "$tmp/third")" >"$tmp/third.log" 2>&1 </dev/null || code=$?
if [[ $code -ne 0 ]] || grep -q '別のインスタンス' "$tmp/third.log"; then
  echo "a new start after the first copy ended did not succeed:"; cat "$tmp/third.log"; fail=1
fi
[[ $fail -eq 0 ]] && echo "window_test: the Win32 window passed; pictures in $shots"
exit $fail
