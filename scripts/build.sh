#!/bin/sh
# Configures and builds into ./build (the binary is build/tolvane). The demo,
# the tests and the package all use this one folder and configuration, so
# whichever runs second rebuilds nothing.
# Usage: scripts/build.sh [target...]   (no target: everything, unit tests and
# bench programs included; e.g. `scripts/build.sh tolvane` builds the tool alone)
set -eu
cd "$(dirname "$0")/.."
generator="Unix Makefiles"
command -v ninja >/dev/null 2>&1 && generator=Ninja
# A folder configured with another generator cannot be reused: start it again.
if [ -f build/CMakeCache.txt ] && ! grep -q "^CMAKE_GENERATOR:INTERNAL=$generator\$" build/CMakeCache.txt; then
  rm -rf build/CMakeCache.txt build/CMakeFiles
fi
cmake -S . -B build -G "$generator" -DCMAKE_BUILD_TYPE=Release >/dev/null
if [ $# -eq 0 ]; then
  cmake --build build -j"$(nproc)"
else
  cmake --build build -j"$(nproc)" --target "$@"
fi
