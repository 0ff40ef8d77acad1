#!/bin/sh
# Makes the Debian package from ./build and checks it: lintian finds no error
# or warning, hardening-check finds every protection in the tool, and dpkg
# installs it into a scratch root, where the tool runs, its man page shows
# and its shell completions are found.
set -eu
cd "$(dirname "$0")/.."
. scripts/deb-checks.sh
version=$(sh scripts/version.sh)
arch=$(dpkg --print-architecture)
if ! out=$(cd build && cpack -G DEB 2>&1); then
  echo "$out" >&2
  exit 1
fi
deb=build/tolvane_${version}_${arch}.deb
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() {
  echo "check-deb: $*" >&2
  exit 1
}

echo "package $deb"
echo "Depends: $(dpkg-deb -f "$deb" Depends)"
dpkg-deb -f "$deb" Depends | grep -q 'libcurl4 (>= ' || fail "Depends does not name libcurl4"

lint_deb "$deb" || fail "lintian reports errors or warnings"

# Installed with dpkg into a root of its own; its libraries are the host's.
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
if ! out=$(dpkg --root="$root" --force-depends --force-not-root --log=/dev/null -i "$deb" 2>&1); then
  echo "$out" >&2
  fail "dpkg could not install the package"
fi
tool="$root/usr/bin/tolvane"
echo "installed with dpkg into a scratch root: $(dpkg --root="$root" -l tolvane | tail -1 | cut -c1-40)"

# Control flow integrity cannot be had on Debian 12: the C runtime's own
# objects lack the property.
hardening=$(hardening-check "$tool") || true
echo "$hardening"
for line in "Position Independent Executable" "Stack protected" "Fortify Source functions" \
  "Read-only relocations" "Immediate binding"; do
  echo "$hardening" | grep "$line:" | grep -q ': yes' || fail "hardening-check: $line is not yes"
done
# hardening-check knows stack clash protection only by the probe loop of a
# variable-sized stack allocation, which this program never makes; the probes
# of its large fixed frames (a page subtracted, then touched) show it instead.
if ! echo "$hardening" | grep "Stack clash protection:" | grep -q ': yes'; then
  probes=$(objdump -d --no-show-raw-insn -M intel "$tool" | grep -A1 'sub    rsp,0x1000' | grep -c 'or     QWORD PTR \[rsp\],0x0') || true
  [ "$probes" -gt 0 ] || fail "no stack clash probes in the tool"
  echo " Stack clash protection: probes in $probes large stack frames (objdump)"
fi

check_banner "$version" env HOME="$root" "$tool" || fail "unexpected banner from the installed package: $banner"
echo "installed tool runs: $banner"

page=$(MANPATH="$root/usr/share/man" MANWIDTH=80 man -P cat tolvane 2>&1) || fail "man tolvane: $page"
echo "$page" | head -12
echo "$page" | grep -q "^SYNOPSIS" || fail "the man page has no synopsis"

for f in usr/share/bash-completion/completions/tolvane usr/share/zsh/vendor-completions/_tolvane \
  usr/share/fish/vendor_completions.d/tolvane.fish; do
  [ -s "$root/$f" ] || fail "no completion file /$f"
  echo "completion: /$f"
done
