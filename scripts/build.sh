#!/bin/sh
# Configures and builds into ./build (the binary is build/tolvane). The demo,
# the tests and the package all use this one folder and configuration, so
# whichever runs second rebuilds nothing.
# Usage: scripts/build.sh [target...]   (no target: everything, unit tests and
# bench programs included; e.g. `scripts/build.sh tolvane` builds the tool alone)
# BUILD_DIR (default build) and CMAKE_ARGS (extra configure arguments, split
# at blanks) serve other builds, such as the arm64 cross build.
set -eu
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-build}
generator="Unix Makefiles"
command -v ninja >/dev/null 2>&1 && generator=Ninja
# A folder configured with another generator cannot be reused: start it again.
if [ -f "$dir/CMakeCache.txt" ] && ! grep -q "^CMAKE_GENERATOR:INTERNAL=$generator\$" "$dir/CMakeCache.txt"; then
  rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
fi
cmake -S . -B "$dir" -G "$generator" -DCMAKE_BUILD_TYPE=Release ${CMAKE_ARGS:-} >/dev/null
if [ $# -eq 0 ]; then
  cmake --build "$dir" -j"$(nproc)"
else
  cmake --build "$dir" -j"$(nproc)" --target "$@"
fi
