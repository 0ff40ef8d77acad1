#!/bin/sh
# The static release build (scripts/build-static.sh) and what it must hold:
# each tarball's binary is a static PIE (no NEEDED, no INTERP) with the
# hardening flags, prints its banner, and works in an empty root (a request
# to the stand-in service on loopback, a legacy-cipher PKCS#12 file); the
# whole end-to-end suite passes against the amd64 binary, and its main files
# against the arm64 binary under qemu; each RPM
# lists its files and installs into a scratch root, where the binary runs.
# Usage: scripts/check-static.sh   (as root: chroot and rpm --root)
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
. "$root/scripts/deb-checks.sh"
version=$(sh scripts/version.sh)
qemu=qemu-aarch64-static

step_prefix="static check"
. "$root/scripts/steps.sh"
fail() { echo "check-static: $*" >&2; exit 1; }

step "build"
sh scripts/build-static.sh amd64 arm64
done_step "build"

work=$(mktemp -d)
# Readable by all: some end-to-end tests run the binary as nobody.
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT

step "tarballs and binaries"
for arch in amd64 arm64; do
  name=tolvane-$version-linux-$arch
  tarball=dist/$name.tar.gz
  echo "$tarball: $(wc -c <"$tarball") bytes"
  tar -tzf "$tarball" | sed 's/^/  /'
  for f in tolvane tolvane.1 completions/tolvane.bash completions/_tolvane completions/tolvane.fish LICENSE README; do
    tar -tzf "$tarball" | grep -qx "$name/$f" || fail "$tarball lacks $name/$f"
  done
  tar -xzf "$tarball" -C "$work"
  bin=$work/$name/tolvane
  echo "$arch binary: $(wc -c <"$bin") bytes"
  out=$(file -b "$bin")
  echo "file: $out"
  case "$out" in
    *"static-pie linked"*) ;;
    *) fail "$arch: not a static PIE: $out" ;;
  esac
  echo "readelf -d:"
  readelf -d "$bin" | sed 's/^/  /'
  readelf -d "$bin" | grep -q '(NEEDED)' && fail "$arch: has NEEDED entries"
  readelf -lW "$bin" | grep -q 'INTERP' && fail "$arch: has a program interpreter"
  readelf -d "$bin" | grep -q 'BIND_NOW' || fail "$arch: no BIND_NOW"
  readelf -lW "$bin" | grep -q 'GNU_RELRO' || fail "$arch: no RELRO segment"
  # hardening-check judges the stack protector and fortification by the
  # libc functions a binary imports, and a static one imports none: shown
  # for its view, and those two checked in the unstripped link's symbols.
  echo "hardening-check (build-static-$arch/tolvane, before strip):"
  hardening-check build-static-$arch/tolvane 2>/dev/null | sed 's/^/  /' || true
  syms=$(nm build-static-$arch/tolvane)
  echo "$syms" | grep -q ' T __stack_chk_fail$' || fail "$arch: no stack protector"
  echo "$syms" | grep -q ' T __memcpy_chk$' || fail "$arch: no fortified functions"
  echo "  stack protector (__stack_chk_fail) and fortified functions (__memcpy_chk ...): linked in"
  if [ "$arch" = arm64 ]; then run="$qemu $bin"; else run=$bin; fi
  # shellcheck disable=SC2086
  check_banner "$version" env HOME="$work" $run || fail "$arch: unexpected banner: $banner"
  echo "banner: $banner"
done
# The documentation is the same whichever architecture's generator made it.
for f in tolvane.1 completions/tolvane.bash completions/_tolvane completions/tolvane.fish; do
  cmp "$work/tolvane-$version-linux-amd64/$f" "$work/tolvane-$version-linux-arm64/$f" ||
    fail "$f differs between the architectures"
done
done_step "tarballs and binaries"

step "empty roots"
/usr/bin/python3 scripts/static_root_check.py amd64="$work/tolvane-$version-linux-amd64/tolvane" \
  arm64="$work/tolvane-$version-linux-arm64/tolvane"
done_step "empty roots"

make_fixtures

# The shell completions sit in the tarball's own folder, not beside the
# binary, so their tests skip here; the build's are tested by scripts/test.sh.
step "the end-to-end suite, amd64"
TOLVANE_BIN="$work/tolvane-$version-linux-amd64/tolvane" /usr/bin/python3 -m pytest -q -n "$(nproc)" tests/e2e
done_step "the end-to-end suite, amd64"

step "main end-to-end tests, arm64 under qemu"
wrapper=$work/tolvane-qemu
printf '#!/bin/sh\nexec %s "%s" "$@"\n' "$qemu" "$work/tolvane-$version-linux-arm64/tolvane" >"$wrapper"
chmod +x "$wrapper"
TOLVANE_BIN="$wrapper" /usr/bin/python3 -m pytest -q -p no:randomly -n 4 tests/e2e/test_account.py tests/e2e/test_policy.py
done_step "main end-to-end tests, arm64 under qemu"

step "RPM"
for rpm_arch in x86_64 aarch64; do
  pkg=dist/tolvane-$version-1.$rpm_arch.rpm
  echo "$pkg: $(rpm -qp --qf '%{NAME} %{VERSION}-%{RELEASE} %{ARCH} %{LICENSE}' "$pkg" 2>/dev/null)"
  echo "rpm -qlp:"
  rpm -qlp "$pkg" 2>/dev/null | sed 's/^/  /'
  requires=$(rpm -qRp "$pkg" 2>/dev/null | grep -v '^rpmlib(' || true)
  [ -z "$requires" ] || fail "$pkg requires: $requires"
  scratch=$work/rpmroot-$rpm_arch
  mkdir -p "$scratch"
  rpm --root "$scratch" --initdb
  # Nothing is installed in the scratch root to satisfy the file system's
  # folders; a foreign architecture's package needs --ignorearch.
  rpm --root "$scratch" -i --nodeps --ignorearch "$pkg" 2>&1 | grep -v '^warning: Generating' || true
  rpm --root "$scratch" -q tolvane >/dev/null || fail "$pkg did not install"
  installed=$scratch/usr/bin/tolvane
  if [ "$rpm_arch" = aarch64 ]; then run="$qemu $installed"; else run=$installed; fi
  # shellcheck disable=SC2086
  check_banner "$version" env HOME="$work" $run || fail "$pkg: unexpected banner: $banner"
  echo "installed with rpm --root $scratch: /usr/bin/tolvane prints \"$banner\""
done
done_step "RPM"
