#!/bin/sh
# Builds the fuzz targets with clang's libFuzzer, ASan and UBSan (the build's
# own targets, cmake/fuzz.cmake), seeds a target's corpus and runs it.
# Usage: tests/fuzz/run.sh <target> <seconds>
#   target: binxml, arsc, jks, sigblock, zip, token, config, reply, or the
#   name of any src/*/*_fuzz.cpp without the extension (e.g. sig_block_fuzz)
# The build and corpus go to $TOLVANE_FUZZ_BUILD (default: build-fuzz/ in the project).
set -eu

usage="usage: run.sh <target> <seconds>"
TARGET=${1:?$usage}
SECS=${2:?$usage}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${TOLVANE_FUZZ_BUILD:-$ROOT/build-fuzz}

case "$TARGET" in
  sigblock) NAME=sig_block_fuzz ;;
  token) NAME=management_token_fuzz ;;
  config) NAME=configuration_fuzz ;;
  *_fuzz) NAME=$TARGET ;;
  *) NAME=${TARGET}_fuzz ;;
esac
if ! ls "$ROOT"/src/*/"$NAME.cpp" >/dev/null 2>&1; then
  echo "run.sh: unknown target $TARGET (no src/*/$NAME.cpp)" >&2
  exit 2
fi

generator="Unix Makefiles"
command -v ninja >/dev/null 2>&1 && generator=Ninja
CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G "$generator" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DTOLVANE_LIBFUZZER=ON -DTOLVANE_SANITIZE=ON \
  -DTOLVANE_HARDENING=OFF -DTOLVANE_TESTS=OFF -DTOLVANE_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target "$NAME"

CORPUS="$BUILD/corpus-$NAME"
mkdir -p "$BUILD/artifacts-$NAME"
sh "$ROOT/tests/fuzz/seeds.sh" "$NAME" "$CORPUS"
exec "$BUILD/fuzz/$NAME" -max_total_time="$SECS" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$BUILD/artifacts-$NAME/" "$CORPUS"
