#!/bin/sh
# Makes the seed corpus of a fuzz target: entries of the package fixtures,
# keystores made by keytool, and small hand-made texts of each kind.
# Usage: tests/fuzz/seeds.sh <target> <folder>
#        tests/fuzz/seeds.sh --run <target binary> <folder>   (then runs the
#        binary over the folder: what ctest does for each target)
set -eu
run=""
if [ "$1" = "--run" ]; then
  run=$2
  shift
  set -- "$(basename "$run")" "$2"
fi
TARGET=$1
C=$2
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
FIX="$ROOT/tests/fixtures/out"
mkdir -p "$C"

# The fixtures are made by tests/fixtures/make-fixtures.sh (cached).
[ -f "$FIX/fixtures.json" ] || sh "$ROOT/tests/fixtures/make-fixtures.sh" >/dev/null

# entries <name in the APK>: that entry of each fixture APK.
entries() {
  for aApk in "$FIX"/*.apk; do
    aName=$(basename "$aApk" .apk)
    # framework-res (30 MB table, 200 KB manifest) would slow every run.
    [ "$aName" = framework-res ] && continue
    unzip -p "$aApk" "$1" >"$C/seed-$aName" 2>/dev/null || rm -f "$C/seed-$aName"
  done
}

claims=$(printf '{"iss":"tolvane","exp":4102444800,"cst":"acme","usr":"u","eml":"u@acme.example","rls":"a","url":"acme.example","tid":"t1"}' |
  base64 -w0 | tr '+/' '-_' | tr -d '=')
token="eyJhbGciOiJIUzI1NiJ9.$claims.c2ln"

case "$TARGET" in
  binxml_fuzz) entries AndroidManifest.xml ;;
  arsc_fuzz) entries resources.arsc ;;
  jks_fuzz)
    cp "$FIX"/keys/*.jks "$C/"
    # Keystores with the password the target also tries, so that the digest
    # check is reached too; kept between runs.
    if [ ! -f "$C/seed-keys.jks" ]; then
      KT="keytool -storepass changeit -keypass changeit -storetype JKS"
      $KT -genkeypair -keystore "$C/seed-keys.jks" -alias one -keyalg EC -dname CN=One >/dev/null 2>&1
      $KT -genkeypair -keystore "$C/seed-keys.jks" -alias two -keyalg RSA -keysize 1024 -dname CN=Two >/dev/null 2>&1
      $KT -exportcert -keystore "$C/seed-keys.jks" -alias one -file "$C/one.der" >/dev/null 2>&1
      $KT -importcert -noprompt -keystore "$C/seed-trusted.jks" -alias ca -file "$C/one.der" >/dev/null 2>&1
      rm -f "$C/one.der"
    fi
    ;;
  sig_block_fuzz | zip_fuzz)
    # Whole APKs of each signing kind; their tails are what the search reads.
    for aApk in labelres-v1 labelres-v2 literal-v2v3 versionref-unsigned; do
      cp "$FIX/$aApk.apk" "$C/seed-$aApk"
    done
    ;;
  management_token_fuzz) printf '%s' "$token" >"$C/seed-token" ;;
  configuration_fuzz)
    printf '{\n  "iac": {\n    "acme": {\n      "atr": {\n        "dev": "%s"\n      },\n      "st": 1700000000,\n      "si": [\n        "x"\n      ]\n    }\n  },\n  "ppm": {\n    "k": {\n      "pubk": "p",\n      "sphp": "s"\n    }\n  }\n}' \
      "$token" >"$C/seed-config"
    ;;
  reply_fuzz) printf '{"a": [1, 2.5, "x", true, null], "b": {"c": "d"}, "Message": "m"}' >"$C/seed-reply" ;;
  *)
    echo "seeds.sh: no seeds for $TARGET" >&2
    exit 2
    ;;
esac
# Edge inputs every target takes: nothing, one byte, a truncated seed.
: >"$C/edge-empty"
printf 'P' >"$C/edge-byte"
first=$(find "$C" -name 'seed-*' -o -name '*.jks' | sort | head -n1)
[ -n "$first" ] && head -c 100 "$first" >"$C/edge-truncated"

# A cross build's targets run through its emulator (set by cmake/fuzz.cmake).
if [ -n "$run" ]; then
  # shellcheck disable=SC2086
  exec ${TOLVANE_FUZZ_EMULATOR:-} "$run" "$C"
fi
