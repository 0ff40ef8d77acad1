#!/bin/sh
# Converts a universal library package of about 200 MB (incompressible data)
# to an .xcframework with the tool against the service stand-in, and extracts
# the same archive with unzip, reporting wall time and peak memory of both.
#
#   bench/xcframework.sh [size-in-MB]      (TOLVANE_BIN selects the binary)
#
# Goals: the tool within 1.2x the sum of curl's download of the same reply and
# unzip's extraction of the same part (native.xcframework), its peak memory
# under 3x the package. The four commands take turns, RUNS rounds.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${TOLVANE_BIN:-$ROOT/build/tolvane}
SIZE_MB=${1:-200}
[ -x "$BIN" ] || { echo "no tolvane binary at $BIN (build it or set TOLVANE_BIN)" >&2; exit 1; }
[ -x /usr/bin/time ] || "$ROOT/scripts/install-deps.sh"
for c in unzip curl; do command -v $c >/dev/null || "$ROOT/scripts/install-deps.sh"; done
WORK=$(mktemp -d /tmp/tolvane-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT INT TERM

/usr/bin/python3 - "$ROOT" "$BIN" "$WORK" "$SIZE_MB" <<'PY'
import os, re, shutil, statistics, subprocess, sys, zipfile

root, tool, work, size_mb = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
sys.path.insert(0, os.path.join(root, "tests", "e2e"))
import standin
import standin_sdk

RUNS = int(os.environ.get("RUNS", "3"))
package = os.path.join(work, "package.zip")
slices = ("ios-arm64", "ios-arm64_x86_64-simulator")
per_slice = size_mb * 1024 * 1024 // 4          # two xcframeworks, two slices each
small, small_size = 100, 64 * 1024               # many small files plus one big binary

with zipfile.ZipFile(package, "w") as z:
    for folder in ("native", "bitcode"):
        top = f"{folder}.xcframework/"
        z.writestr(top, b"")
        z.writestr(top + "Info.plist", b"<plist/>\n" * 100, zipfile.ZIP_DEFLATED)
        for sl in slices:
            fw = f"{top}{sl}/Tolvane.framework/"
            for d in (f"{top}{sl}/", fw, fw + "Headers/"):
                z.writestr(d, b"")
            for i in range(small):
                z.writestr(fw + f"Headers/part{i:03}.bin", os.urandom(small_size), zipfile.ZIP_DEFLATED)
            z.writestr(fw + "Tolvane", os.urandom(per_slice - small * small_size), zipfile.ZIP_STORED)
package_size = os.path.getsize(package)

def timed(argv, env=None):
    # Output goes to files: a pipe read by this process would compete for the
    # interpreter lock with the stand-in's server thread and slow the download.
    with open(os.path.join(work, "stdout"), "w+") as out, open(os.path.join(work, "stderr"), "w+") as err:
        code = subprocess.run(["/usr/bin/time", "-v"] + argv, stdout=out, stderr=err, env=env).returncode
        out.seek(0), err.seek(0)
        stdout, stderr = out.read(), err.read()
    if code != 0:
        sys.exit(f"{argv[0]} failed: {stdout[-500:]}{stderr[-2000:]}")
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (\S+)", stderr).group(1)
    seconds = 0.0
    for part in wall.split(":"):
        seconds = seconds * 60 + float(part)
    rss_kb = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", stderr).group(1))
    return seconds, rss_kb * 1024

svc = standin.Standin()
standin.install_route_modules(svc)
svc.start()
try:
    with open(package, "rb") as f:
        standin_sdk.add_library(svc, "1", "1.0.0", "iOS-universal", f.read())
    home = os.path.join(work, "home")
    os.makedirs(home)
    env = {k: v for k, v in os.environ.items() if not k.startswith("TOLVANE_") and "proxy" not in k.lower()}
    env.update(HOME=home, SSL_CERT_FILE=svc.ca_file,
               TOLVANE_MANAGEMENT_TOKEN=svc.issue_token("acme"))
    token = env["TOLVANE_MANAGEMENT_TOKEN"]
    fetch = ["curl", "-sS", "-o", os.devnull, "--cacert", svc.ca_file,
             "-H", f"Authorization: Bearer {token}", "-H", "Content-Type: application/json",
             "-H", f"Tolvane-CLI-Version: {standin.TOOL_VERSION}", svc.base_url("acme") + "/libraries/1/"]
    results = {"tool": [], "unzip": [], "unzip-native": [], "curl": []}
    for _ in range(RUNS):
        dest = os.path.join(work, "out", "Tolvane.xcframework")
        results["tool"].append(timed([tool, "sdk", "-getLibrary", dest], env))
        shutil.rmtree(os.path.join(work, "out"))
        results["unzip"].append(timed(["unzip", "-q", "-o", package, "-d", os.path.join(work, "unz")]))
        shutil.rmtree(os.path.join(work, "unz"))
        results["unzip-native"].append(timed(["unzip", "-q", "-o", package, "native.xcframework/*",
                                              "-d", os.path.join(work, "unz")]))
        shutil.rmtree(os.path.join(work, "unz"))
        results["curl"].append(timed(fetch))
finally:
    svc.stop()

MB = 1024 * 1024
print(f"package: {package_size / MB:.1f} MB, {RUNS} runs each, medians")
med = {k: (statistics.median(t for t, _ in v), statistics.median(m for _, m in v)) for k, v in results.items()}
for name, label in (("tool", "tolvane sdk -getLibrary .xcframework (download, decode, extract native)"),
                    ("unzip", "unzip, whole archive"),
                    ("unzip-native", "unzip, native.xcframework only"),
                    ("curl", "curl, the download alone (base64 reply from the stand-in)")):
    t, m = med[name]
    print(f"  {label:<72} {t:6.2f} s  {m / MB:7.1f} MB peak")
peers = med["curl"][0] + med["unzip-native"][0]
ratio = med["tool"][0] / peers
mem = med["tool"][1] / package_size
print(f"time vs unzip (whole archive): {med['tool'][0] / med['unzip'][0]:.2f}x")
print(f"time vs curl + unzip of native.xcframework ({peers:.2f} s): {ratio:.2f}x (goal <= 1.2x): "
      f"{'met' if ratio <= 1.2 else 'NOT met'}")
print(f"peak memory vs package size:   {mem:.2f}x (goal < 3x): {'met' if mem < 3 else 'NOT met'}")
PY
