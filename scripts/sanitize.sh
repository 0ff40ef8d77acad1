#!/bin/sh
# Builds the tool and its unit tests with AddressSanitizer and
# UndefinedBehaviorSanitizer into ./build-asan, then runs the unit tests, the
# fuzz targets' seed corpora and the end-to-end suite against it. Any report
# ends the process it is in, so it fails the test that ran it.
# Usage: scripts/sanitize.sh [pytest arguments]   (default: the whole suite)
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
. scripts/steps.sh
make_fixtures
# Fortification and the sanitizers check the same calls twice; the bench
# programs are not tested.
BUILD_DIR=build-asan CMAKE_ARGS="-DTOLVANE_SANITIZE=ON -DTOLVANE_HARDENING=OFF -DTOLVANE_BENCH=OFF" \
  sh scripts/build.sh
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:exitcode=99"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=99"
jobs=$(nproc)
(cd build-asan && ctest --output-on-failure -j"$jobs" --timeout 600)
[ $# -eq 0 ] && set -- tests/e2e
status=0
TOLVANE_BIN="$(pwd)/build-asan/tolvane" /usr/bin/python3 -m pytest -q -n "$jobs" "$@" || status=$?
[ "$status" -eq 5 ] && status=0
exit "$status"
