#!/usr/bin/env bash
# The packages of scripts/package-windows, checked with unzip, MinGW-w64's
# objdump and gcc, and under Wine:
# - the zip holds exactly what `cmake --install` put in place, under one
#   version folder, and at least the library, the programs, the PKCS #11
#   module (exporting C_GetFunctionList) and the example (source and
#   program); its programs need no DLL that is neither in
#   the zip nor a Windows system DLL; the example builds from the zip's
#   header and import library alone;
# - the installer, silent (/S), per machine into a folder given with /D=:
#   the files, the uninstall entry, the Start-menu entries; the installed
#   vorn.exe and simulator give their version; against the installed
#   simulator, given a key by the installed vorn.exe, the installed example
#   and the one built from the zip print the HMAC openssl computes; its
#   uninstaller removes what was installed and keeps a file the user put
#   there;
# - silent per user (/CurrentUser) into %LOCALAPPDATA%\Programs\Vorn,
#   removed by the uninstall entry's quiet command; silent by default into
#   Program Files\Vorn.
#   package_test.sh BUILD_DIR     (packages in BUILD_DIR/package, as
#                                  scripts/package-windows BUILD_DIR leaves them)
# Wine runs in WINEPREFIX (default BUILD_DIR/wineprefix); nothing else may
# run in that prefix meanwhile.
set -euo pipefail
dir="$(cd "$1" && pwd)"
wine=$(sed -n 's/^VORN_WINE64:FILEPATH=//p' "$dir/CMakeCache.txt")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
name="vorn-$version-win64"
zip="$dir/package/$name.zip"
setup="$dir/package/$name-setup.exe"
stage="$dir/package-staging/$name"
export WINEPREFIX="${WINEPREFIX:-$dir/wineprefix}" WINEDEBUG=-all
# No menu entries of the Start-menu links on the Linux desktop.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
drive_c="$WINEPREFIX/drive_c"
# A new prefix is made first (scripts/test-windows has made its own).
[[ -d "$drive_c/windows/system32" ]] || "$wine" wineboot -i >/dev/null 2>&1 </dev/null
uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\Vorn'

# What every package must hold (more is fine: the test compares with the
# install itself too).
required=(README.txt bin/vorn.dll bin/vorn.exe bin/vorn-pkcs11.dll bin/vorn-dongle-sim.exe
          bin/vorn-dongle-demo.exe bin/vorn_hello.exe lib/libvorn.dll.a lib/vorn.def lib/libvorn.a
          include/vorn/vorn.h include/vorn/version.h examples/vorn_hello.c)

tmp=$(mktemp -d)
sim_pid=
failures=0
cleanup() {
  stop_sim
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
winpath() { echo "Z:${1//\//\\}"; }
unixpath() { local path="${1#[Cc]:}"; echo "$drive_c${path//\\//}"; }
registry_value() { # HIVE VALUE: the value of the uninstall entry, or nothing
  "$wine" reg query "$1\\$uninstall_key" /v "$2" </dev/null 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
has_entry() { "$wine" reg query "$1\\$uninstall_key" </dev/null >/dev/null 2>&1; }
listing() { (cd "$1" && find . -mindepth 1 -printf '%P\n' | sort); }

start_sim() { # BIN_DIR: the simulator of that folder, announced in %LOCALAPPDATA%
  rm -f "$drive_c"/users/*/AppData/Local/Vorn/vorn-sim/package-test.hid.tcp
  "$wine" "$1/vorn-dongle-sim.exe" --name package-test >"$tmp/sim.log" 2>&1 </dev/null &
  sim_pid=$!
  for _ in $(seq 200); do
    compgen -G "$drive_c/users/*/AppData/Local/Vorn/vorn-sim/package-test.hid.tcp" >/dev/null && return 0
    sleep 0.1
  done
  echo "the simulator did not start:"; cat "$tmp/sim.log"; return 1
}
stop_sim() {
  if [[ -n $sim_pid ]]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  sim_pid=
}

uninstall_by_entry() { # HIVE DIR: runs the entry's quiet command, waits until DIR and the entry are gone
  local quiet
  quiet=$(registry_value "$1" QuietUninstallString)
  [[ $quiet =~ ^\"(.*)\"\ /S$ ]] || { fail "the $1 entry's quiet command is '$quiet'"; return; }
  "$wine" "${BASH_REMATCH[1]}" /S </dev/null || fail "the $1 uninstall exited with $?"
  # The uninstaller goes on as its copy in %TEMP%: wait for it, bounded.
  for _ in $(seq 300); do [[ -e "$2" ]] || break; sleep 0.1; done
  [[ -e "$2" ]] && fail "the $1 uninstall left $(listing "$2" | tr '\n' ' ')"
  for _ in $(seq 50); do has_entry "$1" || break; sleep 0.1; done
  if has_entry "$1"; then fail "the $1 uninstall entry is still there"; fi
}

# --- The zip ---------------------------------------------------------------
unzip -tq "$zip" >/dev/null || fail "unzip -t finds the zip damaged"
unzip -Z1 "$zip" | grep -v '/$' | sort >"$tmp/zip.list"
grep -v "^$name/" "$tmp/zip.list" && fail "entries outside the folder $name/"
(cd "$stage/.." && find "$name" -type f | sort) >"$tmp/install.list"
diff -u "$tmp/install.list" "$tmp/zip.list" || fail "the zip does not hold exactly what the install put in place"
for file in "${required[@]}"; do
  grep -qx "$name/$file" "$tmp/zip.list" || fail "the zip lacks $file"
done

unzip -q "$zip" -d "$tmp/zip"
unpacked="$tmp/zip/$name"
# Every DLL a program or DLL of bin/ imports is in bin/ or in system32.
known=$( (ls "$unpacked/bin"; ls "$drive_c/windows/system32") | tr '[:upper:]' '[:lower:]' | sort -u)
for binary in "$unpacked"/bin/*.exe "$unpacked"/bin/*.dll; do
  while IFS= read -r dll; do
    grep -qxF "$(tr '[:upper:]' '[:lower:]' <<<"$dll")" <<<"$known" ||
      fail "$(basename "$binary") needs $dll, which is neither in the package nor a system DLL"
  done < <(x86_64-w64-mingw32-objdump -p "$binary" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr -d '\r')
done
# The module exports what a PKCS #11 application looks up.
exports=$(x86_64-w64-mingw32-objdump -p "$unpacked/bin/vorn-pkcs11.dll" 2>&1 || true)
for function in C_GetFunctionList C_Initialize C_Finalize; do
  grep -qE "^[[:space:]]+\[ *[0-9]+\] $function\$" <<<"$exports" || fail "vorn-pkcs11.dll does not export $function"
done
# The example from the zip's header and import library, beside vorn.dll.
x86_64-w64-mingw32-gcc-posix -std=c11 -Wall -Wextra -Werror -I "$unpacked/include" \
  "$unpacked/examples/vorn_hello.c" -L "$unpacked/lib" -lvorn -o "$unpacked/bin/hello_from_zip.exe" ||
  fail "the example does not build from the zip"
imports=$(x86_64-w64-mingw32-objdump -p "$unpacked/bin/hello_from_zip.exe" 2>&1 || true)
grep -qi 'DLL Name: vorn.dll' <<<"$imports" ||
  fail "the example built from the zip does not load vorn.dll"

# --- Per machine, into the folder of /D= -----------------------------------
"$wine" "$setup" /S '/D=C:\vorn-package-test\Vorn' </dev/null || fail "the silent install exited with $?"
installed="$drive_c/vorn-package-test/Vorn"
listing "$installed" >"$tmp/installed.list"
(listing "$stage"; echo uninstall.exe) | sort >"$tmp/expected.list"
diff -u "$tmp/expected.list" "$tmp/installed.list" || fail "the installer did not put in place what the install did"
[[ $(registry_value HKLM InstallLocation) == 'C:\vorn-package-test\Vorn' ]] || fail "no machine-wide uninstall entry for the folder"
[[ $(registry_value HKLM QuietUninstallString) == '"C:\vorn-package-test\Vorn\uninstall.exe" /S' ]] ||
  fail "the uninstall entry has no quiet command: $(registry_value HKLM QuietUninstallString)"
machine_menu="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Vorn"
[[ -f "$machine_menu/Vorn dongle demo.lnk" ]] || fail "no Start-menu entry for the demo"

tool_version=$("$wine" "$installed/bin/vorn.exe" --version </dev/null | tr -d '\r') || true
[[ $tool_version == "vorn $version (libvorn $version)" ]] || fail "the installed vorn.exe --version printed '$tool_version'"
sim_version=$("$wine" "$installed/bin/vorn-dongle-sim.exe" --version </dev/null | tr -d '\r') || true
[[ $sim_version == "vorn-dongle-sim $version" ]] || fail "the installed simulator's --version printed '$sim_version'"
if start_sim "$installed/bin"; then
  # The installed tool gives the simulated dongle a key; both examples must
  # print its serial number and the HMAC openssl computes with that key.
  key=0f1e2d3c4b5a69788796a5b4c3d2e1f0011223344556677889
  text="the installed example"
  "$wine" "$installed/bin/vorn.exe" hmac key --hex "$key" --force </dev/null >/dev/null || fail "vorn.exe hmac key failed"
  serial=$("$wine" "$installed/bin/vorn.exe" info --json </dev/null | sed -n 's/.*"serial":\([0-9]*\).*/\1/p')
  [[ -n $serial ]] || fail "vorn.exe info gave no serial number"
  digest=$(printf '%s' "$text" | openssl dgst -sha1 -mac HMAC -macopt "hexkey:$key" | sed 's/.*= //')
  expected=$(printf 'serial %08X\nhmac-sha1 %s' "$serial" "$digest")
  for example in "$installed/bin/vorn_hello.exe" "$unpacked/bin/hello_from_zip.exe"; do
    output=$("$wine" "$example" "$text" </dev/null | tr -d '\r') || fail "$example failed: $output"
    [[ $output == "$expected" ]] || fail "$example printed '$output' instead of '$expected'"
  done
else
  fail "the installed simulator did not start"
fi
stop_sim

# The uninstaller, run as it runs itself: a copy outside the folder, told
# the folder with _?=, so that it waits and can remove its own file.
echo "the user's own notes" >"$installed/bin/notes.txt"
cp "$installed/uninstall.exe" "$tmp/uninstall-copy.exe"
"$wine" "$(winpath "$tmp/uninstall-copy.exe")" /S '_?=C:\vorn-package-test\Vorn' </dev/null ||
  fail "the silent uninstall exited with $?"
[[ $(listing "$installed") == $'bin\nbin/notes.txt' ]] ||
  fail "the uninstaller left or removed other files than it installed: $(listing "$installed" | tr '\n' ' ')"
[[ -e "$machine_menu" ]] && fail "the Start-menu folder is still there"
has_entry HKLM && fail "the machine-wide uninstall entry is still there"
rm -rf "$drive_c/vorn-package-test"

# --- Per user, the default folder, removed by the entry's quiet command ----
"$wine" "$setup" /S /CurrentUser </dev/null || fail "the silent per-user install exited with $?"
location=$(registry_value HKCU InstallLocation)
if [[ $location == [Cc]:\\users\\*\\AppData\\Local\\Programs\\Vorn ]]; then
  user_dir=$(unixpath "$location")
  [[ -f "$user_dir/bin/vorn.dll" ]] || fail "the per-user install put no bin\\vorn.dll into $location"
  has_entry HKLM && fail "the per-user install wrote a machine-wide uninstall entry"
  user_menu="$(dirname "$(dirname "$(dirname "$user_dir")")")/Roaming/Microsoft/Windows/Start Menu/Programs/Vorn"
  [[ -f "$user_menu/Vorn dongle demo.lnk" ]] || fail "no Start-menu entry of the user for the demo"
  uninstall_by_entry HKCU "$user_dir"
  [[ -e "$user_menu" ]] && fail "the user's Start-menu folder is still there"
else
  fail "the per-user install is not in %LOCALAPPDATA%\\Programs\\Vorn but in '$location'"
fi

# --- By default: per machine into Program Files\Vorn ------------------------
"$wine" "$setup" /S </dev/null || fail "the silent default install exited with $?"
program_files="$drive_c/Program Files/Vorn"
[[ $(registry_value HKLM InstallLocation) == 'C:\Program Files\Vorn' ]] || fail "the default install is not in Program Files\\Vorn"
[[ -f "$program_files/bin/vorn.dll" ]] || fail "no bin\\vorn.dll in Program Files\\Vorn"
uninstall_by_entry HKLM "$program_files"

if [[ $failures -ne 0 ]]; then
  echo "package_test: $failures failure(s)"
  exit 1
fi
echo "package_test: the zip and the installer passed"
