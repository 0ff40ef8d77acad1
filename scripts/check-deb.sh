#!/bin/sh
# Makes the Debian package from ./build, unpacks it into a scratch root and
# runs the banner of the tool installed there.
set -eu
cd "$(dirname "$0")/.."
if ! out=$(cd build && cpack -G DEB 2>&1); then
  echo "$out" >&2
  exit 1
fi
deb=build/tolvane_3.2.0_amd64.deb
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -f "$deb" Depends | grep -q libcurl4
dpkg -x "$deb" "$root"
for f in usr/share/man/man1/tolvane.1.gz usr/share/bash-completion/completions/tolvane \
  usr/share/zsh/vendor-completions/_tolvane usr/share/fish/vendor_completions.d/tolvane.fish; do
  if [ ! -f "$root/$f" ]; then
    echo "check-deb: /$f is missing from the package" >&2
    exit 1
  fi
done
banner=$(HOME="$root" "$root/usr/bin/tolvane" | head -1)
if [ "$banner" != "Tolvane Tool 3.2.0" ]; then
  echo "check-deb: unexpected banner from the unpacked package: $banner" >&2
  exit 1
fi
echo "package $deb: $(dpkg-deb -f "$deb" Depends)"
