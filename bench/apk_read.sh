#!/bin/bash
# Reading an APK's name, package, version name and version code: the reading
# path of `tolvane registration -add` on its own (build/bench/apk_read, which
# prints the four values and makes no request) against `aapt dump badging`,
# both in one hyperfine run per file, on framework-res.apk, the large fixture
# and a small one. The four values must agree before anything is timed.
# Goal: at least 5 times faster than aapt on framework-res.apk, faster on all.
# Usage: bench/apk_read.sh [path-to-apk_read]   (RUNS=30 by default)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
READER=${1:-$ROOT/build/bench/apk_read}
RUNS=${RUNS:-30}
PY=/usr/bin/python3
if [ ! -x "$READER" ]; then
  cmake --build "$ROOT/build" --target apk_read >/dev/null || { echo "cannot build apk_read" >&2; exit 1; }
fi
for c in aapt hyperfine; do command -v $c >/dev/null || { echo "$c missing (scripts/install-deps.sh)" >&2; exit 1; }; done
"$ROOT/tests/fixtures/make-fixtures.sh"
FIX="$ROOT/tests/fixtures/out"
APKS=("$FIX/framework-res.apk" "$FIX/big-v2.apk" "$FIX/labelres-v2.apk")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# aapt's badging as the reader prints it: name, package, version, build.
aapt_values() {
  aapt dump badging "$1" 2>/dev/null | "$PY" -c '
import re, sys
text = sys.stdin.read()
label = re.search(r"^application-label:\x27(.*)\x27$", text, re.M)
pkg = re.search(r"^package: name=\x27([^\x27]*)\x27 versionCode=\x27([^\x27]*)\x27 versionName=\x27([^\x27]*)\x27", text, re.M)
name = label.group(1).replace("\\\"", "\"") if label else ""
print(f"name: {name}\npackage: {pkg.group(1)}\nversion: {pkg.group(3)}\nbuild: {pkg.group(2)}")'
}

status=0
for apk in "${APKS[@]}"; do
  name=$(basename "$apk")
  echo "== $name ($(stat -L -c %s "$apk") bytes), $RUNS runs each, interleaved in one hyperfine run"
  if ! diff <("$READER" "$apk") <(aapt_values "$apk") >"$WORK/diff"; then
    echo "values differ (< apk_read, > aapt):"; cat "$WORK/diff"; status=1; continue
  fi
  "$READER" "$apk" | tr '\n' ' '; echo
  hyperfine -N --warmup 3 --runs "$RUNS" --style none --export-json "$WORK/r.json" \
    "$READER $apk" "aapt dump badging $apk" >/dev/null 2>&1
  "$PY" - "$WORK/r.json" <<'PYEOF'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
tool, aapt = r[0], r[1]
print(f"  apk_read (tolvane's reading): median {tool['median'] * 1e3:7.1f} ms  mean {tool['mean'] * 1e3:7.1f} ms")
print(f"  aapt dump badging:            median {aapt['median'] * 1e3:7.1f} ms  mean {aapt['mean'] * 1e3:7.1f} ms")
print(f"  ratio aapt / tolvane (medians): {aapt['median'] / tool['median']:.2f}")
PYEOF
done
exit $status
