#!/bin/sh
# Installs what is needed, builds, and runs every test: unit, then end to end.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
sh scripts/build.sh
# Real packages and keystores made with aapt, apksigner, keytool, openssl, ...
for f in tests/fixtures/make-*.sh; do
  if [ -x "$f" ]; then "$f" >/dev/null; fi
done
(cd build && ctest --output-on-failure -j"$(nproc)")
# The Debian package, unpacked into a scratch root, runs.
sh scripts/check-deb.sh
status=0
/usr/bin/python3 -m pytest -q tests/e2e || status=$?
# 5: no tests collected, which is not a failure here
[ "$status" -eq 5 ] && status=0
exit "$status"
