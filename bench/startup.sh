#!/bin/sh
# Start-up cost of the tool: `tolvane` alone (banner and usage, exit 1)
# against /bin/true. Uses hyperfine when present, else a loop of RUNS runs.
# Usage: bench/startup.sh [path-to-tolvane]   (RUNS=1000 by default;
# NO_HYPERFINE=1 forces the loop)
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
TOOL=${1:-$ROOT/build/tolvane}
RUNS=${RUNS:-1000}
[ -x "$TOOL" ] || { echo "no tool at $TOOL" >&2; exit 1; }
HOME_DIR=$(mktemp -d)
trap 'rm -rf "$HOME_DIR"' EXIT

report() {   # mean seconds of the tool, of /bin/true
  awk -v t="$1" -v b="$2" 'BEGIN {
    printf "tolvane:   %.3f ms\n/bin/true: %.3f ms\n", t * 1000, b * 1000
    printf "difference: %.3f ms\nratio: %.2f\n", (t - b) * 1000, (b > 0 ? t / b : 0) }'
}

if [ -z "${NO_HYPERFINE:-}" ] && command -v hyperfine >/dev/null 2>&1; then
  JSON="$HOME_DIR/result.json"
  HOME="$HOME_DIR" hyperfine -N -i --warmup 50 --runs "$RUNS" --export-json "$JSON" \
    --style none "$TOOL" /bin/true >/dev/null 2>"$HOME_DIR/hyperfine.err" ||
    { cat "$HOME_DIR/hyperfine.err" >&2; exit 1; }
  means=$(python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"]; print(r[0]["mean"], r[1]["mean"])' "$JSON")
  # shellcheck disable=SC2086
  report $means
else
  loop() {   # seconds per run of "$@"
    start=$(date +%s%N)
    i=0
    while [ $i -lt "$RUNS" ]; do "$@" >/dev/null 2>&1 || true; i=$((i + 1)); done
    end=$(date +%s%N)
    awk -v d=$((end - start)) -v n="$RUNS" 'BEGIN { print d / n / 1e9 }'
  }
  export HOME="$HOME_DIR"
  report "$(loop "$TOOL")" "$(loop /bin/true)"
fi
