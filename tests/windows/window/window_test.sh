#!/usr/bin/env bash
# The Win32 window under Xvfb and Wine, with the Windows simulator running:
# the scripted screenshot run (both pages, the longest values, group frames,
# a message box), then the single-instance guard: a second copy shows
# "別のインスタンスが起動中です" and ends with 0; once the first copy has
# ended, a new start succeeds.
#   window_test.sh DEMO_EXE SIM_EXE WINE SCREENSHOT_DIR WINE_PREFIX
#
# The test runs its own Wine server on a prefix of its own, started once its
# X display is up: Wine's desktop takes the display it finds when it starts,
# and a desktop started without one (as the other Windows tests' prefix is,
# booted with no X server) gives every later window the null driver, so the
# dialog is never created. Every step has a time limit: a hang fails the test
# within a minute or two.
set -euo pipefail
demo=$1 sim=$2 wine=$3 shots=$4 prefix=$5
server="$(dirname "$wine")/wineserver"
[[ -x $server ]] || server=wineserver
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
tmp=$(mktemp -d)
pids=()
xvfb=
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  timeout 30 "$server" -k >/dev/null 2>&1 </dev/null || true
  [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null
  for pid in "${pids[@]}" $xvfb; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
winpath() { echo "Z:${1//\//\\}"; }
# "${bounded[@]}" SECONDS COMMAND...: the command, killed when it is not done in
# time (in the test's process group, so that ctest's kill reaches it too).
# An array, not a function: started with &, $! is then timeout's own pid.
bounded=(timeout --foreground -k 5)
give_up() {
  echo "window_test: $*"
  exit 1
}

# A display of our own (Xvfb picks a free number).
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display" >/dev/null 2>&1 </dev/null &
xvfb=$!
for _ in $(seq 100); do [[ -s "$tmp/display" ]] && break; sleep 0.1; done
[[ -s "$tmp/display" ]] || give_up "Xvfb gave no display within 10 s"
export DISPLAY=":$(cat "$tmp/display")"

# A server of an earlier run (one killed by a timeout) would still hold a
# desktop on its display, gone now: stop it, then boot the prefix on ours.
# The server and Wine's services must not inherit ctest's output pipe.
mkdir -p "$WINEPREFIX"
"${bounded[@]}" 30 "$server" -k >/dev/null 2>&1 </dev/null || true
# -p30: kept warm between the steps below, gone 30 s after the last of them
# even when the cleanup is skipped.
"$server" -p30 >/dev/null 2>&1 </dev/null
"${bounded[@]}" 120 "$wine" wineboot.exe --init >/dev/null 2>&1 </dev/null || give_up "wineboot did not finish within 120 s"

# Japanese glyphs from Noto for the dialog font and the message boxes, and
# title bars drawn by Wine (Xvfb has no window manager).
setting() { "${bounded[@]}" 60 "$wine" reg add "$@" /f >/dev/null </dev/null || give_up "reg add $1 failed"; }
setting 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' /v 'MS UI Gothic' /d 'Noto Sans CJK JP'
setting 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' /v Tahoma \
  /t REG_MULTI_SZ /d 'NotoSansCJK-Regular.ttc,Noto Sans CJK JP'
setting 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N

# A simulated dongle in this prefix's %LOCALAPPDATA%.
"${bounded[@]}" 280 "$wine" "$sim" --name window >"$tmp/sim.log" 2>&1 </dev/null &
pids+=($!)
announce=
for _ in $(seq 300); do
  announce=$(ls "$WINEPREFIX"/drive_c/users/*/AppData/Local/Vorn/vorn-sim/window.hid.tcp 2>/dev/null || true)
  [[ -n "$announce" ]] && break
  sleep 0.1
done
[[ -n "$announce" ]] || { cat "$tmp/sim.log"; give_up "the simulator did not start within 30 s"; }

# The screenshot run ends itself as a failure after 90 s (exit code 3).
fail=0
rm -rf "$shots"
mkdir -p "$shots"
code=0
"${bounded[@]}" 120 "$wine" "$demo" --screenshots "$(winpath "$shots")" >"$tmp/run.log" 2>&1 </dev/null || code=$?
cat "$tmp/run.log"
[[ $code -eq 0 ]] || { echo "the screenshot run ended with $code (124: killed after 120 s)"; fail=1; }
grep -q 'screenshot run: 0 failure(s)' "$tmp/run.log" || fail=1
for picture in basic extended message basic-longest extended-longest; do
  [[ -s "$shots/$picture.png" ]] || { echo "missing $shots/$picture.png"; fail=1; }
done
# With a dongle there, the two buttons read it: no box asks for one.
if grep -q 'Vornを接続してください' "$tmp/run.log"; then echo "the window did not find the simulated dongle"; fail=1; fi
grep -q 'message box answered: GUSN取得エラー : -99' "$tmp/run.log" || fail=1

# The single-instance guard: a second copy started while the first one runs
# (tried again until the first one holds the mutex, for at most 60 s).
"${bounded[@]}" 240 "$wine" "$demo" >/dev/null 2>&1 </dev/null &
first=$!
pids+=($first)
second_ok=0
deadline=$((SECONDS + 60))
while ((SECONDS < deadline)); do
  sleep 1
  rm -rf "$tmp/second"
  code=0
  "${bounded[@]}" 60 "$wine" "$demo" --screenshots "$(winpath "$tmp/second")" >"$tmp/second.log" 2>&1 </dev/null || code=$?
  if grep -q 'message box answered: 別のインスタンスが起動中です' "$tmp/second.log"; then
    [[ $code -eq 0 ]] && ! grep -q 'screenshot run' "$tmp/second.log" && second_ok=1
    cp "$tmp/second/message.png" "$shots/another-instance.png" 2>/dev/null || true
    break
  fi
done
[[ $second_ok -eq 1 ]] || { echo "a second copy was not refused as it should be:"; cat "$tmp/second.log"; fail=1; }
kill "$first"
wait "$first" 2>/dev/null || true
# A new start once the first copy has ended; the server may take a moment
# to see that process gone and drop its mutex.
third_ok=0
for _ in $(seq 10); do
  code=0
  "${bounded[@]}" 60 "$wine" "$demo" --screenshots "$(winpath "$tmp/third")" >"$tmp/third.log" 2>&1 </dev/null || code=$?
  grep -q '別のインスタンス' "$tmp/third.log" || { [[ $code -eq 0 ]] && third_ok=1; break; }
  sleep 1
done
[[ $third_ok -eq 1 ]] || { echo "a new start after the first copy ended did not succeed:"; cat "$tmp/third.log"; fail=1; }
[[ $fail -eq 0 ]] && echo "window_test: the Win32 window passed; pictures in $shots"
exit $fail
