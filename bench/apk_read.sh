#!/bin/bash
# Reading an APK's name, package, version name and version code: the tool
# (`tolvane registration -add <apk>`, which prints them in its "registering app"
# lines before it registers the build with the service stand-in) against
# `aapt dump badging`, on framework-res.apk and on the large fixture APK.
# The tool's time includes its requests to the stand-in (login step, library
# list, registration); `-checkSigType` on the same file, which makes only the
# login request and reads no manifest, is shown as that service baseline.
# Usage: bench/apk_read.sh [path-to-tolvane]   (RUNS=20 by default)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
TOOL=${1:-${TOLVANE_BIN:-$ROOT/build/tolvane}}
RUNS=${RUNS:-20}
PY=/usr/bin/python3
[ -x "$TOOL" ] || { echo "no tool at $TOOL" >&2; exit 1; }
command -v aapt >/dev/null || { echo "aapt missing" >&2; exit 1; }
"$ROOT/tests/fixtures/make-fixtures.sh"
FIX="$ROOT/tests/fixtures/out"
APKS=("$FIX/framework-res.apk" "$FIX/big-v2.apk")

WORK=$(mktemp -d)
PID=""
cleanup() {
  [ -n "$PID" ] && kill "$PID" 2>/dev/null && wait "$PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

PORT=$("$PY" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$PY" "$ROOT/tests/e2e/standin.py" --port "$PORT" --ca-out "$WORK/ca.pem" >"$WORK/standin.out" 2>/dev/null &
PID=$!
for _ in $(seq 100); do [ "$(wc -l <"$WORK/standin.out")" -ge 3 ] && break; sleep 0.1; done
TOKEN=$(sed -n 2p "$WORK/standin.out")
[ -n "$TOKEN" ] || { echo "stand-in did not start" >&2; exit 1; }
mkdir "$WORK/home"
export HOME="$WORK/home" SSL_CERT_FILE="$WORK/ca.pem" TOLVANE_MANAGEMENT_TOKEN="$TOKEN"
unset http_proxy https_proxy all_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY

# Temporary registrations, so that repeating one only moves its expiry.
tool_read() { "$TOOL" registration -add "$1" -libraryID 4242 -expireAfter 1h; }
tool_base() { "$TOOL" registration -checkSigType "$1"; }
aapt_read() { aapt dump badging "$1"; }

seconds() {   # mean wall seconds of RUNS runs of "$@"
  local start end i
  "$@" >/dev/null 2>&1 || true
  start=$(date +%s%N)
  for ((i = 0; i < RUNS; i++)); do "$@" >/dev/null 2>&1 || true; done
  end=$(date +%s%N)
  awk -v d=$((end - start)) -v n="$RUNS" 'BEGIN { print d / n / 1e9 }'
}

for apk in "${APKS[@]}"; do
  name=$(basename "$apk")
  echo "== $name ($(stat -L -c %s "$apk") bytes), $RUNS runs each"
  echo "aapt:    $(aapt_read "$apk" 2>/dev/null | grep -E "^(package|application-label):" | tr '\n' ' ')"
  echo "tolvane: $(tool_read "$apk" | grep -A1 '^registering app ' | tr '\n' ' ')"
  t_aapt=$(seconds aapt_read "$apk")
  t_tool=$(seconds tool_read "$apk")
  t_base=$(seconds tool_base "$apk")
  awk -v a="$t_aapt" -v t="$t_tool" -v b="$t_base" 'BEGIN {
    printf "aapt dump badging:                %8.1f ms\n", a * 1000
    printf "tolvane registration -add:        %8.1f ms\n", t * 1000
    printf "tolvane -checkSigType (baseline): %8.1f ms\n", b * 1000
    printf "ratio aapt / tolvane:             %8.2f\n", (t > 0 ? a / t : 0)
    printf "ratio aapt / (tolvane - baseline):%8.2f\n", (t > b ? a / (t - b) : 0) }'
done
