#!/bin/sh
# Builds the tool, starts the local stand-in service and runs a short session
# in a throwaway home directory.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
sh scripts/build.sh
work=$(mktemp -d)
trap 'kill $svc 2>/dev/null || true; rm -rf "$work"' EXIT INT TERM
port=${PORT:-18443}
/usr/bin/python3 tests/e2e/standin.py --port "$port" --ca-out "$work/ca.pem" >"$work/standin.out" 2>"$work/standin.err" &
svc=$!
for _ in $(seq 50); do [ "$(wc -l <"$work/standin.out")" -ge 4 ] && break; sleep 0.1; done
code=$(sed -n 4p "$work/standin.out")
export HOME="$work" SSL_CERT_FILE="$work/ca.pem"
unset TOLVANE_ROLE TOLVANE_MANAGEMENT_TOKEN 2>/dev/null || true
t=./build/tolvane
run() { echo "\$ tolvane $*"; "$t" "$@" || echo "(exit $?)"; echo; }
run init demo "$code" "onboard.localhost:$port"
run role
run whoami
run support
