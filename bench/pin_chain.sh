#!/bin/bash
# Pins of a live certificate chain: `tolvane pin -getCertChainPins` against the
# openssl pipeline that does the same (s_client with verification, then
# x509 | pkey | dgst | base64 per certificate of the verified chain), on one
# local TLS server (openssl s_server, leaf + intermediate, root in the trust
# store). The tool also makes its login request to the service stand-in, which
# is started here too. Uses hyperfine when present, else a loop of RUNS runs.
# Usage: bench/pin_chain.sh [path-to-tolvane]   (RUNS=50 by default)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
TOOL=${1:-${TOLVANE_BIN:-$ROOT/build/tolvane}}
RUNS=${RUNS:-50}
[ -x "$TOOL" ] || { echo "no tool at $TOOL" >&2; exit 1; }
TOOL=$(cd "$(dirname "$TOOL")" && pwd)/$(basename "$TOOL")
PY=/usr/bin/python3

WORK=$(mktemp -d)
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT
cd "$WORK"

free_port() { "$PY" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# A three-level chain made by openssl.
q() { openssl "$@" >/dev/null 2>&1; }
q req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout root.key -out root.pem -days 2 \
  -subj "/CN=Bench Root" -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign
q req -newkey ec -pkeyopt ec_paramgen_curve:P-384 -nodes -keyout inter.key -out inter.csr -subj "/CN=Bench Intermediate"
printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign\n' >inter.ext
q x509 -req -in inter.csr -CA root.pem -CAkey root.key -CAcreateserial -days 2 -extfile inter.ext -out inter.pem
q req -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr -subj "/CN=api1.localhost"
printf 'subjectAltName=DNS:api1.localhost\nextendedKeyUsage=serverAuth\n' >leaf.ext
q x509 -req -in leaf.csr -CA inter.pem -CAkey inter.key -CAcreateserial -days 2 -extfile leaf.ext -out leaf.pem

TLS_PORT=$(free_port)
openssl s_server -quiet -accept "$TLS_PORT" -cert leaf.pem -key leaf.key -cert_chain inter.pem \
  -naccept 1000000 </dev/null >/dev/null 2>&1 &
PIDS+=($!)

SVC_PORT=$(free_port)
"$PY" "$ROOT/tests/e2e/standin.py" --port "$SVC_PORT" --ca-out "$WORK/standin-ca.pem" >standin.out 2>/dev/null &
PIDS+=($!)
for _ in $(seq 100); do [ "$(wc -l <standin.out)" -ge 3 ] && break; sleep 0.1; done
TOKEN=$(sed -n 2p standin.out)
[ -n "$TOKEN" ] || { echo "stand-in did not start" >&2; exit 1; }
cat root.pem standin-ca.pem >bundle.pem

# The openssl pipeline: verify the chain, then pin every certificate of it.
cat >pipeline.sh <<EOF
#!/bin/bash
set -eo pipefail
dir=\$(mktemp -d)
trap 'rm -rf "\$dir"' EXIT
openssl s_client -connect 127.0.0.1:$TLS_PORT -servername api1.localhost -verify_hostname api1.localhost \\
  -CAfile $WORK/bundle.pem -verify_return_error -showcerts </dev/null 2>/dev/null |
  awk -v d="\$dir" '/-----BEGIN CERTIFICATE-----/{n++; on=1} on{print > (d "/c" n ".pem")} /-----END CERTIFICATE-----/{on=0}'
cp $WORK/root.pem "\$dir/c9.pem"
for c in "\$dir"/c*.pem; do
  printf 'pin %s\n' "\$(openssl x509 -in "\$c" -pubkey -noout | openssl pkey -pubin -outform der |
    openssl dgst -sha256 -binary | base64)"
done
EOF
chmod +x pipeline.sh

export HOME="$WORK" SSL_CERT_FILE="$WORK/bundle.pem" TOLVANE_MANAGEMENT_TOKEN="$TOKEN"
TOOL_CMD="$TOOL pin -api api1.localhost -getCertChainPins -port $TLS_PORT"
PIPE_CMD="$WORK/pipeline.sh"

# Both must give the same pins before they are timed.
tool_pins=$($TOOL_CMD | sed 's/^pin \([^,]*\),.*/\1/')
pipe_pins=$($PIPE_CMD | sed 's/^pin //')
if [ "$tool_pins" != "$pipe_pins" ]; then
  echo "pins differ:"; echo "tolvane: $tool_pins"; echo "openssl: $pipe_pins"; exit 1
fi

report() {   # mean seconds of the tool, of the pipeline
  awk -v t="$1" -v p="$2" 'BEGIN {
    printf "tolvane pin -getCertChainPins: %.2f ms\nopenssl pipeline:              %.2f ms\n", t * 1000, p * 1000
    printf "ratio (tolvane / openssl): %.2f\n", (p > 0 ? t / p : 0) }'
}

if command -v hyperfine >/dev/null 2>&1; then
  hyperfine -N --warmup 3 --runs "$RUNS" --export-json result.json --style none "$TOOL_CMD" >/dev/null
  hyperfine --warmup 3 --runs "$RUNS" --export-json result2.json --style none "$PIPE_CMD" >/dev/null
  t=$("$PY" -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["mean"])' result.json)
  p=$("$PY" -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["mean"])' result2.json)
  report "$t" "$p"
else
  loop() {   # seconds per run of "$@"
    start=$(date +%s%N)
    for ((i = 0; i < RUNS; i++)); do "$@" >/dev/null 2>&1 || true; done
    end=$(date +%s%N)
    awk -v d=$((end - start)) -v n="$RUNS" 'BEGIN { print d / n / 1e9 }'
  }
  # shellcheck disable=SC2086
  report "$(loop $TOOL_CMD)" "$(loop "$PIPE_CMD")"
fi
