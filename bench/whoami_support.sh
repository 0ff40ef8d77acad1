#!/bin/sh
# `tolvane whoami` and `tolvane support` against the stand-in service, N times
# each, compared with curl fetching the same endpoints (GET /ppat/status/ and
# GET /support/ with the same headers). Prints the wall times, their ratio,
# and the TLS handshakes and requests per run, as counted by the stand-in.
# Usage: bench/whoami_support.sh [N] [path-to-tolvane]   (N=50 by default)
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
N=${1:-50}
TOOL=${2:-$ROOT/build/tolvane}
PY=/usr/bin/python3
VERSION=$(sh "$ROOT/scripts/version.sh")
[ -x "$TOOL" ] || { echo "no tool at $TOOL" >&2; exit 1; }
WORK=$(mktemp -d)
PID=""
cleanup() {
  [ -n "$PID" ] && kill "$PID" 2>/dev/null && wait "$PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

PORT=$($PY -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
$PY "$ROOT/tests/e2e/standin.py" --port "$PORT" --ca-out "$WORK/ca.pem" >"$WORK/standin.out" &
PID=$!
i=0
while [ "$(wc -l <"$WORK/standin.out")" -lt 4 ]; do
  i=$((i + 1))
  [ $i -gt 300 ] && { echo "stand-in did not start" >&2; exit 1; }
  sleep 0.1
done
TOKEN=$(sed -n 2p "$WORK/standin.out")
BASE="https://admin-acme.localhost:$PORT"
mkdir "$WORK/home"

# The tool's environment: nothing of the caller's tolvane settings or proxies.
run_tool() {
  env -i PATH="$PATH" HOME="$WORK/home" SSL_CERT_FILE="$WORK/ca.pem" \
    TOLVANE_MANAGEMENT_TOKEN="$TOKEN" "$TOOL" "$@" >/dev/null
}
fetch() {
  env -i PATH="$PATH" curl -sS -o /dev/null --fail --cacert "$WORK/ca.pem" \
    -H "Authorization: Bearer $TOKEN" -H "Content-Type: application/json" \
    -H "Tolvane-CLI-Version: $VERSION" "$BASE$1"
}
# Counts so far; the stats request itself adds one connection and one request.
stats() {
  env -i PATH="$PATH" curl -sS --fail --cacert "$WORK/ca.pem" \
    -H "Content-Type: application/json" -H "Tolvane-CLI-Version: $VERSION" "$BASE/standin/stats/" |
    $PY -c 'import json,sys; d=json.load(sys.stdin); print(d["connections"], d["requests"])'
}
now_ns() { date +%s%N; }

run_tool whoami && run_tool support && fetch /ppat/status/ && fetch /support/   # warm-up

set -- $(stats); C0=$1; R0=$2
T0=$(now_ns)
i=0
while [ $i -lt "$N" ]; do run_tool whoami; run_tool support; i=$((i + 1)); done
T1=$(now_ns)
set -- $(stats); C1=$1; R1=$2
i=0
while [ $i -lt "$N" ]; do fetch /ppat/status/; fetch /support/; i=$((i + 1)); done
T2=$(now_ns)
set -- $(stats); C2=$1; R2=$2

awk -v n="$N" -v tool=$((T1 - T0)) -v curl=$((T2 - T1)) \
    -v tc=$((C1 - C0 - 1)) -v tr=$((R1 - R0 - 1)) -v cc=$((C2 - C1 - 1)) -v cr=$((R2 - R1 - 1)) 'BEGIN {
  runs = 2 * n
  printf "runs: %d x (whoami + support) against %d x (curl /ppat/status/ + curl /support/)\n", n, n
  printf "tolvane: %.1f ms per run, %.2f TLS handshakes and %.2f requests per run\n", tool / runs / 1e6, tc / runs, tr / runs
  printf "curl:    %.1f ms per run, %.2f TLS handshakes and %.2f requests per run\n", curl / runs / 1e6, cc / runs, cr / runs
  printf "wall-time ratio tolvane/curl: %.2f\n", (curl > 0 ? tool / curl : 0) }'
