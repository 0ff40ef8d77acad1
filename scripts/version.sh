#!/bin/sh
# Prints the tool's version: the CMake project version, its one source.
set -eu
sed -n 's/^project(tolvane VERSION \([0-9][0-9.]*\).*/\1/p' "$(dirname "$0")/../CMakeLists.txt"
