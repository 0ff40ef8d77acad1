#!/bin/sh
# Configures and builds into ./build (the binary is build/tolvane).
# Usage: scripts/build.sh [target...]   (no target: everything, unit tests and
# bench programs included; e.g. `scripts/build.sh tolvane` builds the tool alone)
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ $# -eq 0 ]; then
  cmake --build build -j"$(nproc)"
else
  for target in "$@"; do cmake --build build -j"$(nproc)" --target "$target"; done
fi
