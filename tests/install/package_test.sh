#!/usr/bin/env bash
# scripts/package makes the four Debian packages from this build tree; each is
# unpacked (dpkg-deb -x, nothing installed into the system) and its files,
# control fields and scripts are checked; lintian reports no errors.
#   package_test.sh BUILD_DIR SOURCE_DIR [WITH_PKCS11 (1 when the module is built)]
set -euo pipefail
build=$1 source=$2 with_pkcs11=${3:-0}
work=$(mktemp -d /tmp/vorn-package-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "package test: $*" >&2; failures=$((failures + 1)); }

"$source/scripts/package" --from-build "$build" "$work/debs" >"$work/package.log" 2>&1 ||
  { cat "$work/package.log" >&2; echo "package test: scripts/package failed" >&2; exit 1; }
version=$(sed -n 's/.*VORN_VERSION_STRING "\(.*\)"/\1/p' "$build/include/vorn/version.h")

# The first file or link below ROOT/usr matching a find -path pattern (a *
# also matches the multiarch directory).
in_usr() { (cd "$1/usr" && find . \( -type f -o -type l \) -path "./$2" | head -1); }

# package: files it must hold (patterns below usr/, one per line).
declare -A holds=(
  [libvorn2]="lib/*libvorn.so.2
lib/*libvorn.so.2.*
share/doc/libvorn2/copyright
share/lintian/overrides/libvorn2"
  [libvorn-dev]="include/vorn/vorn.h
include/vorn/version.h
lib/*libvorn.so
lib/*libvorn.a
lib/*pkgconfig/vorn.pc
lib/*cmake/vorn/vornConfig.cmake
lib/*cmake/vorn/vornTargets.cmake
share/doc/libvorn-dev/copyright"
  [vorn-tools]="bin/vorn
bin/vorn-dongle-sim
lib/udev/rules.d/70-vorn-dongle.rules
share/man/man1/vorn.1.gz
share/man/man1/vorn-dongle-sim.1.gz
share/bash-completion/completions/vorn
share/doc/vorn-tools/copyright"
  [vorn-dongle-demo]="bin/vorn-dongle-demo
share/applications/vorn-dongle-demo.desktop
share/man/man1/vorn-dongle-demo.1.gz
share/doc/vorn-dongle-demo/copyright"
)
# package: files it must not hold (what belongs to another package).
declare -A lacks=(
  [libvorn2]="*.a *.h *.pc bin/*"
  [libvorn-dev]="*libvorn.so.2* bin/*"
  [vorn-tools]="*libvorn.so* bin/vorn-dongle-demo"
  [vorn-dongle-demo]="*libvorn.so* bin/vorn bin/vorn-dongle-sim"
)
if [[ $with_pkcs11 == 1 ]]; then
  holds[vorn-tools]+=$'\n'"lib/*pkcs11/libvorn-pkcs11.so"
  lacks[libvorn2]+=" *pkcs11*"
fi

for package in libvorn2 libvorn-dev vorn-tools vorn-dongle-demo; do
  deb=$work/debs/${package}_${version}_amd64.deb
  [[ -f $deb ]] || { fail "$package: no ${deb##*/}"; continue; }
  root=$work/x/$package
  mkdir -p "$root"
  dpkg-deb -x "$deb" "$root"
  dpkg-deb -e "$deb" "$root/DEBIAN"
  while IFS= read -r pattern; do
    [[ -n $(in_usr "$root" "$pattern") ]] || fail "$package lacks usr/$pattern"
  done <<<"${holds[$package]}"
  for pattern in ${lacks[$package]}; do
    found=$(in_usr "$root" "$pattern")
    [[ -z $found ]] || fail "$package holds $found"
  done
  [[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "$package has version $(dpkg-deb -f "$deb" Version)"
done

# Control: the library's shlibs and trigger, dependencies found by shlibdeps.
grep -q "^libvorn 2 libvorn2 (= $version)" "$work/x/libvorn2/DEBIAN/shlibs" 2>/dev/null || fail "libvorn2: no shlibs entry"
grep -q "^activate-noawait ldconfig" "$work/x/libvorn2/DEBIAN/triggers" 2>/dev/null || fail "libvorn2: no ldconfig trigger"
depends() { dpkg-deb -f "$work/debs/${1}_${version}_amd64.deb" Depends; }
depends libvorn2 | grep -q "libhidapi-hidraw0" || fail "libvorn2 does not depend on hidapi: $(depends libvorn2)"
depends vorn-tools | grep -q "libvorn2 (= $version)" || fail "vorn-tools does not depend on libvorn2"
depends libvorn-dev | grep -q "libvorn2 (= $version)" || fail "libvorn-dev does not depend on libvorn2"
depends vorn-dongle-demo | grep -q "libqt6widgets6" || fail "the demo does not depend on Qt: $(depends vorn-dongle-demo)"

# What the files say.
usr_dev=$work/x/libvorn-dev/usr
[[ $(readlink "$usr_dev/$(in_usr "$work/x/libvorn-dev" "lib/*libvorn.so")") == libvorn.so.2 ]] ||
  fail "libvorn-dev: libvorn.so does not link to libvorn.so.2"
grep -q '^prefix=/usr$' "$usr_dev/$(in_usr "$work/x/libvorn-dev" "lib/*pkgconfig/vorn.pc")" || fail "vorn.pc: prefix is not /usr"
rules=$work/x/vorn-tools/usr/lib/udev/rules.d/70-vorn-dongle.rules
for part in 'TAG+="uaccess"' 'GROUP="vorn"' 'MODE="0660"' 'ATTRS{idVendor}=="0471"'; do
  grep -v '^#' "$rules" | grep -qF "$part" || fail "udev rule lacks $part"
done
! grep -v '^#' "$rules" | grep -q plugdev || fail "udev rule still gives the dongle to plugdev"
depends vorn-tools | grep -q "adduser" || fail "vorn-tools does not depend on adduser (its postinst makes the group)"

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
desktop-file-validate "$work/x/vorn-dongle-demo/usr/share/applications/vorn-dongle-demo.desktop" >"$work/desktop.log" 2>&1 ||
  { cat "$work/desktop.log" >&2; fail "desktop file does not validate"; }
for page in vorn vorn-dongle-sim; do
  zcat "$work/x/vorn-tools/usr/share/man/man1/$page.1.gz" | grep -q "^\.TH" || fail "man page $page is not a man page"
done
bash -n "$work/x/vorn-tools/usr/share/bash-completion/completions/vorn" || fail "bash completion does not parse"

# lintian: warnings are shown, errors fail.
lintian --tag-display-limit 0 "$work"/debs/*.deb >"$work/lintian.log" 2>&1 || true
grep -v "running with root privileges" "$work/lintian.log" || true
if grep -q '^E: ' "$work/lintian.log"; then fail "lintian reports errors"; fi

[[ $failures -eq 0 ]] || exit 1
echo "four packages built, unpacked and checked; lintian reports no errors"
