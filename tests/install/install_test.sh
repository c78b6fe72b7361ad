#!/usr/bin/env bash
# Installs the build into a fresh prefix, builds examples/vorn_hello.c from
# that prefix alone (find_package(vorn), pkg-config vorn, libvorn.a), and runs them
# against the installed vorn-dongle-sim: they must print the simulator's
# serial number and the HMAC-SHA1 that openssl computes with the key the
# installed vorn wrote.
#   install_test.sh BUILD_DIR SOURCE_DIR [EXTRA_C_FLAGS]
set -euo pipefail
build=$1 source=$2 cflags=${3:-}
work=$(mktemp -d /tmp/vorn-install-test.XXXXXX)
sim_pid=""
cleanup() {
  if [[ -n $sim_pid ]]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "install test: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install failed"; }

# What a developer and a user of the tools find in the prefix.
libdir=$(dirname "$(find "$prefix" -name libvorn.so.2 -print -quit)")
[[ -n $libdir && $libdir != . ]] || fail "no libvorn.so.2 installed"
for f in include/vorn/vorn.h include/vorn/version.h bin/vorn bin/vorn-dongle-sim \
         share/bash-completion/completions/vorn \
         share/man/man1/vorn.1.gz share/man/man1/vorn-dongle-sim.1.gz; do
  [[ -e $prefix/$f ]] || fail "$f not installed"
done
for f in libvorn.so libvorn.a pkgconfig/vorn.pc cmake/vorn/vornConfig.cmake cmake/vorn/vornConfigVersion.cmake; do
  [[ -e $libdir/$f ]] || fail "$libdir/$f not installed"
done
[[ $(readlink "$libdir/libvorn.so") == libvorn.so.2 ]] || fail "libvorn.so does not link to libvorn.so.2"
grep -q "^prefix=$prefix\$" "$libdir/pkgconfig/vorn.pc" || fail "vorn.pc names another prefix"
grep -q 'VORN_VERSION_STRING "' "$prefix/include/vorn/version.h" || fail "version.h not generated"
# udev does not read a prefix of one's own: the rule is not put there, and the install says so.
[[ ! -e $prefix/lib/udev/rules.d/70-vorn-dongle.rules ]] || fail "the udev rule went where udev does not read it"
grep -q "Not installed: the udev rule" "$work/install.log" || fail "the install does not say where the udev rule belongs"

# The installed programs run from the prefix (they find the library beside
# them), and search no library in the directory they are started from.
bash "$source/tests/install/run_path_test.sh" $(find "$prefix" -type f \( -name 'libvorn*.so*' -o -path '*/bin/*' \) \
  -exec sh -c 'head -c4 "$1" | grep -q ELF' _ {} \; -print) || fail "an installed file searches the current directory"
"$prefix/bin/vorn" --version | grep "libvorn 2\." >/dev/null || fail "installed vorn does not run"
module=$(find "$prefix" -name libvorn-pkcs11.so -print -quit)
if [[ -n $module ]]; then
  # grep reads all of ldd's lines: with -q it may quit first, and ldd's broken
  # pipe would fail the pipeline (pipefail) now and then.
  ldd "$module" | grep "libvorn.so.2 => $prefix/" >/dev/null || fail "the PKCS #11 module does not find the prefix's libvorn"
fi

# 1. find_package(vorn) from the prefix, nothing of the source or build tree.
env -u CMAKE_PREFIX_PATH cmake -S "$source/examples" -B "$work/by-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="$cflags" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  >"$work/cmake.log" 2>&1 ||
  { cat "$work/cmake.log"; fail "the example does not configure against the prefix"; }
cmake --build "$work/by-cmake" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "the example does not build"; }
grep -q -- "-I$prefix/include\|-isystem $prefix/include" "$work/by-cmake/compile_commands.json" ||
  fail "the example was not compiled with the prefix's headers"
if grep -q -e "$source/include" -e "$build/" "$work/by-cmake/compile_commands.json"; then
  fail "the example build used the source or build tree"
fi

# 2. pkg-config vorn.
export PKG_CONFIG_PATH=$libdir/pkgconfig
[[ $(pkg-config --modversion vorn) == "$(sed -n 's/.*VORN_VERSION_STRING "\(.*\)"/\1/p' "$prefix/include/vorn/version.h")" ]] ||
  fail "pkg-config reports another version"
# shellcheck disable=SC2046,SC2086
cc -std=c11 -Wall -Wextra -Werror $cflags -o "$work/by-pkg-config" "$source/examples/vorn_hello.c" \
  $(pkg-config --cflags --libs vorn) -Wl,-rpath,"$libdir" || fail "the example does not build with pkg-config"
# 3. libvorn.a through pkg-config, as the README links it: no libvorn.so.2 needed.
# shellcheck disable=SC2046,SC2086
cc -std=c11 -Wall -Wextra -Werror $cflags -o "$work/static" "$source/examples/vorn_hello.c" \
  $(pkg-config --cflags vorn) -L"$(pkg-config --variable=libdir vorn)" -l:libvorn.a \
  $(pkg-config --libs hidapi-hidraw) -lstdc++ || fail "the example does not link libvorn.a"
if readelf -d "$work/static" | grep 'NEEDED.*libvorn' >/dev/null; then fail "the static example needs libvorn.so"; fi

# A simulated dongle of the installed simulator, in a private runtime directory.
export XDG_RUNTIME_DIR=$work/run XDG_STATE_HOME=$work/state
mkdir -m 0700 "$XDG_RUNTIME_DIR" "$XDG_STATE_HOME"
"$prefix/bin/vorn-dongle-sim" --name install-test >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  [[ -S $XDG_RUNTIME_DIR/vorn-sim/install-test.hid ]] && break
  sleep 0.05
done
[[ -S $XDG_RUNTIME_DIR/vorn-sim/install-test.hid ]] || { cat "$work/sim.log"; fail "the simulator did not start"; }

# The simulator's values, through the installed tool, and the expected digest.
key=0f1e2d3c4b5a69788796a5b4c3d2e1f0011223344556677889
text="the installed library"
"$prefix/bin/vorn" hmac key --hex "$key" --force >/dev/null || fail "vorn hmac key failed"
serial=$("$prefix/bin/vorn" info --json | sed -n 's/.*"serial":\([0-9]*\).*/\1/p')
[[ -n $serial ]] || fail "vorn info gave no serial number"
digest=$(printf '%s' "$text" | openssl dgst -sha1 -mac HMAC -macopt "hexkey:$key" | sed 's/.*= //')
expected=$(printf 'serial %08X\nhmac-sha1 %s' "$serial" "$digest")

for program in "$work/by-cmake/vorn_hello" "$work/by-pkg-config" "$work/static"; do
  output=$("$program" "$text") || fail "$program failed: $output"
  [[ $output == "$expected" ]] || fail "$program printed
$output
instead of
$expected"
done
echo "installed, built from the prefix three ways, and every program agrees with the simulator"
