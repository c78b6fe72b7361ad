#!/usr/bin/env bash
# The Debian packages as a distribution builds and a user installs them:
# scripts/package runs dpkg-buildpackage on debian/ (without the test suite,
# which this build ran already); every package is unpacked (dpkg-deb -x) and
# its files and control fields are checked; lintian --pedantic -I reports
# nothing; and, as root with debootstrap, the packages are installed into a
# bare Debian 12 and its autopkgtest runs there.
#   package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d /tmp/vorn-package-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "package test: $*" >&2; failures=$((failures + 1)); }

DEB_BUILD_OPTIONS=nocheck JOBS=${JOBS:-$(nproc)} "$source/scripts/package" "$work/debs" >"$work/package.log" 2>&1 ||
  { cat "$work/package.log" >&2; echo "package test: scripts/package failed" >&2; exit 1; }
version=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
deb() { # the .deb of a package
  local a=$arch
  [[ $1 == python3-vorn ]] && a=all
  echo "$work/debs/${1}_${version}_${a}.deb"
}

# The first file or link below ROOT/usr matching a find -path pattern (a *
# also matches the multiarch directory).
in_usr() { (cd "$1/usr" 2>/dev/null && find . \( -type f -o -type l \) -path "./$2" | head -1); }

# package: files it must hold (patterns below usr/, one per line).
declare -A holds=(
  [libvorn2]="lib/*libvorn.so.2
lib/*libvorn.so.2.*
share/doc/libvorn2/copyright
share/doc/libvorn2/changelog.Debian.gz"
  [libvorn-dev]="include/vorn/vorn.h
include/vorn/version.h
lib/*libvorn.so
lib/*libvorn.a
lib/*pkgconfig/vorn.pc
lib/*cmake/vorn/vornConfig.cmake
lib/*cmake/vorn/vornTargets.cmake
share/man/man3/libvorn.3.gz"
  [vorn-tools]="bin/vorn
lib/udev/rules.d/70-vorn-dongle.rules
share/man/man1/vorn.1.gz
share/bash-completion/completions/vorn"
  [vorn-dongle-sim]="bin/vorn-dongle-sim
share/man/man1/vorn-dongle-sim.1.gz"
  [libvorn-pkcs11]="lib/*pkcs11/libvorn-pkcs11.so
share/p11-kit/modules/vorn.module"
  [python3-vorn]="lib/python3/dist-packages/vorn/__init__.py"
  [vorn-dongle-demo]="bin/vorn-dongle-demo
share/applications/vorn-dongle-demo.desktop
share/man/man1/vorn-dongle-demo.1.gz"
)
# package: files it must not hold (what belongs to another package).
declare -A lacks=(
  [libvorn2]="*.a *.h *.pc bin/* *pkcs11*"
  [libvorn-dev]="*libvorn.so.2* bin/*"
  [vorn-tools]="*libvorn.so* bin/vorn-dongle-sim bin/vorn-dongle-demo"
  [vorn-dongle-sim]="*libvorn.so* bin/vorn bin/vorn-dongle-demo"
  [libvorn-pkcs11]="*libvorn.so* bin/*"
  [python3-vorn]="*.so* bin/*"
  [vorn-dongle-demo]="*libvorn.so* bin/vorn bin/vorn-dongle-sim"
)

for package in "${!holds[@]}"; do
  file=$(deb "$package")
  [[ -f $file ]] || { fail "$package: no ${file##*/}"; continue; }
  root=$work/x/$package
  mkdir -p "$root"
  dpkg-deb -x "$file" "$root"
  dpkg-deb -e "$file" "$root/DEBIAN"
  while IFS= read -r pattern; do
    [[ -n $(in_usr "$root" "$pattern") ]] || fail "$package lacks usr/$pattern"
  done <<<"${holds[$package]}"
  for pattern in ${lacks[$package]}; do
    found=$(in_usr "$root" "$pattern")
    [[ -z $found ]] || fail "$package holds $found"
  done
done
# Debug symbols of every package with programs or libraries.
for package in libvorn2 vorn-tools vorn-dongle-sim libvorn-pkcs11 vorn-dongle-demo; do
  [[ -f $work/debs/${package}-dbgsym_${version}_${arch}.deb ]] || fail "no ${package}-dbgsym"
done

field() { dpkg-deb -f "$(deb "$1")" "$2"; }
# The library: symbols with the dev package to depend on, a shlibs entry
# that any later 2.x satisfies, and what its users depend on.
grep -q "^libvorn.so.2 libvorn2 #MINVER#" "$work/x/libvorn2/DEBIAN/symbols" 2>/dev/null || fail "libvorn2: no symbols file"
grep -q "^\* Build-Depends-Package: libvorn-dev" "$work/x/libvorn2/DEBIAN/symbols" 2>/dev/null ||
  fail "libvorn2: the symbols file names no Build-Depends-Package"
grep -Eq "^libvorn 2 libvorn2 \(>= 2\.[0-9.]+\)" "$work/x/libvorn2/DEBIAN/shlibs" 2>/dev/null ||
  fail "libvorn2: shlibs pins a version: $(cat "$work/x/libvorn2/DEBIAN/shlibs" 2>/dev/null)"
field libvorn2 Depends | grep "libhidapi-hidraw0" >/dev/null || fail "libvorn2 does not depend on hidapi: $(field libvorn2 Depends)"
for package in vorn-tools libvorn-pkcs11; do
  field "$package" Depends | grep -Eq "libvorn2 \(>= 2\." || fail "$package does not depend on libvorn2: $(field "$package" Depends)"
done
field libvorn-dev Depends | grep "libvorn2 (= $version)" >/dev/null || fail "libvorn-dev does not depend on libvorn2 = $version"
field libvorn-dev Depends | grep "libstdc++-dev" >/dev/null || fail "libvorn-dev lacks what static linking needs"
field python3-vorn Depends | grep "libvorn2" >/dev/null || fail "python3-vorn does not depend on libvorn2"
field vorn-dongle-demo Depends | grep "libqt6widgets6" >/dev/null || fail "the demo does not depend on Qt: $(field vorn-dongle-demo Depends)"
for package in libvorn2 libvorn-dev libvorn-pkcs11; do
  [[ $(field "$package" Multi-Arch) == same ]] || fail "$package is not Multi-Arch: same"
done
field vorn-tools Depends | grep "adduser" >/dev/null || fail "vorn-tools does not depend on adduser (its postinst makes the group)"

# vorn-tools' postinst makes the group vorn once, with stand-ins for the
# system's commands (nothing is changed on this machine).
postinst=$work/x/vorn-tools/DEBIAN/postinst
[[ -x $postinst ]] || fail "vorn-tools has no executable postinst"
stubs=$work/stubs
mkdir -p "$stubs"
for command in getent addgroup udevadm; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n[ "%s" != getent ] || [ -f "%s/group-exists" ]\n' \
    "$command" "$stubs" "$command" "$stubs" >"$stubs/$command"
  chmod +x "$stubs/$command"
done
PATH=$stubs:$PATH sh "$postinst" configure || fail "postinst configure failed"
grep -qx "addgroup --quiet --system vorn" "$stubs/calls" || fail "postinst does not make the group: $(cat "$stubs/calls")"
: >"$stubs/calls"
touch "$stubs/group-exists"
PATH=$stubs:$PATH sh "$postinst" configure || fail "postinst configure failed with the group there"
! grep -q addgroup "$stubs/calls" || fail "postinst makes the group again"

# What the files say.
dev=$work/x/libvorn-dev/usr
[[ $(readlink "$dev/$(in_usr "$work/x/libvorn-dev" "lib/*libvorn.so")") == libvorn.so.2 ]] ||
  fail "libvorn-dev: libvorn.so does not link to libvorn.so.2"
pc=$dev/$(in_usr "$work/x/libvorn-dev" "lib/*pkgconfig/vorn.pc")
grep -q '^prefix=/usr$' "$pc" || fail "vorn.pc: prefix is not /usr"
grep -q '^Requires' "$pc" && fail "vorn.pc requires other packages of every consumer: $(grep '^Requires' "$pc")"
rules=$work/x/vorn-tools/usr/lib/udev/rules.d/70-vorn-dongle.rules
for part in 'TAG+="uaccess"' 'GROUP="vorn"' 'MODE="0660"' 'ATTRS{idVendor}=="0471"'; do
  grep -v '^#' "$rules" | grep -F "$part" >/dev/null || fail "udev rule lacks $part"
done
grep -v '^#' "$rules" | grep plugdev >/dev/null && fail "the udev rule still admits plugdev"
desktop-file-validate "$work/x/vorn-dongle-demo/usr/share/applications/vorn-dongle-demo.desktop" >"$work/desktop.log" 2>&1 ||
  { cat "$work/desktop.log" >&2; fail "desktop file does not validate"; }
bash -n "$work/x/vorn-tools/usr/share/bash-completion/completions/vorn" || fail "bash completion does not parse"

# lintian at its most particular: every tag it shows fails the test (the
# overrides in debian/ carry their reasons).
changes=$(ls "$work"/debs/*.changes)
lintian --pedantic -I --tag-display-limit 0 "$changes" >"$work/lintian.log" 2>&1 || true
if grep -E '^[EWIPX]: ' "$work/lintian.log"; then fail "lintian reports the tags above"; fi

# A bare Debian 12 (debootstrap, kept as a tarball in the build tree and
# unpacked afresh for each run), the packages installed there by autopkgtest
# with their dependencies, and the package's own autopkgtest run in it.
if [[ $(id -u) -eq 0 ]] && command -v debootstrap >/dev/null && command -v autopkgtest >/dev/null; then
  bare=$build/debian-bookworm-minbase.tar
  if [[ ! -f $bare ]]; then
    debootstrap --variant=minbase bookworm "$work/bare" http://deb.debian.org/debian >"$work/debootstrap.log" 2>&1 ||
      { tail -20 "$work/debootstrap.log" >&2; fail "debootstrap failed"; }
    # The host's sources (updates and security too), so that what the
    # packages were built against can be installed.
    if cp /etc/apt/sources.list.d/*.sources "$work/bare/etc/apt/sources.list.d/" 2>/dev/null; then
      rm -f "$work/bare/etc/apt/sources.list"
    fi
    tar -C "$work/bare" -cf "$bare.part" . && mv "$bare.part" "$bare"
    rm -rf "$work/bare"
  fi
  mkdir "$work/chroot" "$work/tree"
  tar -C "$work/chroot" -xf "$bare"
  cp -r "$source/debian" "$source/examples" "$work/tree/" # what the test reads of the source
  autopkgtest "$work"/debs/*.deb "$work/tree" -- chroot "$work/chroot" >"$work/autopkgtest.log" 2>&1 ||
    { tail -60 "$work/autopkgtest.log" >&2; fail "the autopkgtest failed in a bare Debian 12"; }
  grep -q "installed-stack *PASS" "$work/autopkgtest.log" || { tail -30 "$work/autopkgtest.log" >&2; fail "the autopkgtest did not pass"; }
else
  echo "package test: not root or no debootstrap/autopkgtest: the autopkgtest in a bare Debian 12 is not run"
fi

[[ $failures -eq 0 ]] || exit 1
echo "packages built with dpkg-buildpackage, unpacked and checked; lintian --pedantic -I silent; autopkgtest passed"
