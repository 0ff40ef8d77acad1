#!/bin/sh
# Start-up of the banner (`tolvane` alone, exit 1) of the dynamic build and of
# the static release binary, beside `curl --version` and `openssl version`,
# measured in one hyperfine run; prints each mean and its ratio to the
# dynamic build's.
# Usage: bench/startup_static.sh [dynamic-tolvane [static-tolvane]]
# (defaults build/tolvane and build-static-amd64/tolvane; RUNS=500)
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
DYN=${1:-$ROOT/build/tolvane}
STATIC=${2:-$ROOT/build-static-amd64/tolvane}
RUNS=${RUNS:-500}
for t in "$DYN" "$STATIC"; do [ -x "$t" ] || { echo "no tool at $t" >&2; exit 1; }; done
command -v hyperfine >/dev/null 2>&1 || { echo "hyperfine is needed" >&2; exit 1; }
HOME_DIR=$(mktemp -d)
trap 'rm -rf "$HOME_DIR"' EXIT
JSON=$HOME_DIR/result.json
HOME="$HOME_DIR" hyperfine -N -i --warmup 50 --runs "$RUNS" --export-json "$JSON" --style none \
  -n "tolvane (dynamic)" "$DYN" -n "tolvane (static)" "$STATIC" \
  -n "curl --version" "curl --version" -n "openssl version" "openssl version" \
  >/dev/null 2>"$HOME_DIR/hyperfine.err" || { cat "$HOME_DIR/hyperfine.err" >&2; exit 1; }
python3 - "$JSON" <<'EOF'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
base = results[0]["mean"]
for r in results:
    print(f"{r['command']:<18} {r['mean'] * 1000:7.3f} ms ± {r['stddev'] * 1000:.3f}  ratio to dynamic: {r['mean'] / base:.2f}")
EOF
