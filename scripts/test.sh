#!/bin/sh
# Installs what is needed, builds, and runs every test for this machine: unit,
# the package check, then end to end. Other architectures and the portable
# builds are scripts/release-check.sh's.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
jobs=$(nproc)
# Real packages and keystores made with aapt, apksigner, keytool, openssl, ...
# while the build runs; their output is shown only if making them fails.
fixture_log=$(mktemp)
trap 'rm -f "$fixture_log"' EXIT
. scripts/steps.sh
make_fixtures >"$fixture_log" 2>&1 &
fixtures=$!
build_status=0
sh scripts/build.sh || build_status=$?
fixture_status=0
wait "$fixtures" || fixture_status=$?
if [ "$fixture_status" -ne 0 ]; then
  echo "making the test fixtures failed:" >&2
  cat "$fixture_log" >&2
  exit 1
fi
[ "$build_status" -eq 0 ] || exit "$build_status"
(cd build && ctest --output-on-failure -j"$jobs")
# The Debian package, unpacked into a scratch root, runs.
sh scripts/check-deb.sh
status=0
# One worker per core, each with its own stand-in service and folders.
/usr/bin/python3 -m pytest -q -n "$jobs" tests/e2e || status=$?
# 5: no tests collected, which is not a failure here
[ "$status" -eq 5 ] && status=0
exit "$status"
