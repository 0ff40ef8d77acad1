#!/bin/sh
# Builds a fuzz target with clang's libFuzzer, ASan and UBSan, seeds its corpus
# from the package fixtures and runs it.
# Usage: tests/fuzz/run.sh binxml|arsc|jks|sigblock|zip|token|config|reply <seconds>
# The build and corpus go to $TOLVANE_FUZZ_BUILD (default: build-fuzz/ in the project).
set -eu

TARGET=${1:?usage: run.sh binxml|arsc|jks|sigblock|zip|token|config|reply <seconds>}
SECS=${2:?usage: run.sh binxml|arsc|jks|sigblock|zip|token|config|reply <seconds>}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${TOLVANE_FUZZ_BUILD:-$ROOT/build-fuzz}
P="$ROOT/src/platform"

case "$TARGET" in
  binxml)
    SRCS="$P/binxml_fuzz.cpp $P/binxml.cpp $P/res_chunk.cpp"
    LIBS="-lpugixml"
    ENTRY=AndroidManifest.xml
    ;;
  arsc)
    SRCS="$P/arsc_fuzz.cpp $P/arsc.cpp $P/binxml.cpp $P/res_chunk.cpp"
    LIBS=""
    ENTRY=resources.arsc
    ;;
  jks)
    SRCS="$P/jks_fuzz.cpp $P/jks.cpp"
    LIBS="-lcrypto"
    ENTRY=
    ;;
  sigblock)
    SRCS="$ROOT/src/registration/sig_block_fuzz.cpp $ROOT/src/registration/sig_block.cpp $P/zip.cpp $P/system.cpp"
    LIBS="-lzip -lz"
    ENTRY=
    ;;
  zip)
    SRCS="$P/zip_fuzz.cpp $P/zip.cpp $P/system.cpp"
    LIBS="-lzip -lz"
    ENTRY=
    ;;
  token)
    SRCS="$ROOT/src/common/management_token_fuzz.cpp $ROOT/src/common/management_token.cpp $P/jose.cpp $P/base64.cpp $P/openssl_error.cpp"
    LIBS="-lcrypto"
    ENTRY=
    ;;
  config)
    C="$ROOT/src/common"
    SRCS="$C/configuration_fuzz.cpp $C/configuration.cpp $C/json.cpp $C/output.cpp $P/base64.cpp $P/system.cpp"
    LIBS="-lcrypto"
    ENTRY=
    ;;
  reply)
    SRCS="$ROOT/src/common/reply_fuzz.cpp $ROOT/src/common/reply.cpp"
    LIBS=""
    ENTRY=
    ;;
  *)
    echo "run.sh: unknown target $TARGET (binxml, arsc, jks, sigblock, zip, token, config or reply)" >&2
    exit 2
    ;;
esac

mkdir -p "$BUILD/corpus-$TARGET" "$BUILD/artifacts-$TARGET"
BIN="$BUILD/${TARGET}_fuzz"
# shellcheck disable=SC2086
clang++ -std=c++20 -g -O1 -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$ROOT/src" $SRCS $LIBS -o "$BIN"

if [ "$TARGET" = jks ]; then
  # Keystores seeded by keytool, with the password the target also tries.
  C="$BUILD/corpus-jks"
  if [ ! -f "$C/seed-keys.jks" ]; then
    KT="keytool -storepass changeit -keypass changeit -storetype JKS"
    $KT -genkeypair -keystore "$C/seed-keys.jks" -alias one -keyalg EC -dname CN=One >/dev/null 2>&1
    $KT -genkeypair -keystore "$C/seed-keys.jks" -alias two -keyalg RSA -keysize 1024 -dname CN=Two >/dev/null 2>&1
    $KT -exportcert -keystore "$C/seed-keys.jks" -alias one -file "$BUILD/one.der" >/dev/null 2>&1
    $KT -importcert -noprompt -keystore "$C/seed-trusted.jks" -alias ca -file "$BUILD/one.der" >/dev/null 2>&1
  fi
elif [ "$TARGET" = token ] || [ "$TARGET" = config ] || [ "$TARGET" = reply ]; then
  # Small texts of each kind: a token as the service issues it, a written
  # configuration, replies of the usual shapes.
  C="$BUILD/corpus-$TARGET"
  aClaims=$(printf '{"iss":"tolvane","exp":4102444800,"cst":"acme","usr":"u","eml":"u@acme.example","rls":"a","url":"acme.example","tid":"t1"}' | base64 -w0 | tr '+/' '-_' | tr -d '=')
  aToken="eyJhbGciOiJIUzI1NiJ9.$aClaims.c2ln"
  case "$TARGET" in
    token) printf '%s' "$aToken" >"$C/seed-token" ;;
    config) printf '{\n  "iac": {\n    "acme": {\n      "atr": {\n        "dev": "%s"\n      },\n      "st": 1700000000,\n      "si": [\n        "x"\n      ]\n    }\n  },\n  "ppm": {\n    "k": {\n      "pubk": "p",\n      "sphp": "s"\n    }\n  }\n}' "$aToken" >"$C/seed-config" ;;
    reply) printf '{"a": [1, 2.5, "x", true, null], "b": {"c": "d"}, "Message": "m"}' >"$C/seed-reply" ;;
  esac
elif [ "$TARGET" = sigblock ] || [ "$TARGET" = zip ]; then
  # Whole APKs of each signing kind; their tails are what the search reads.
  sh "$ROOT/tests/fixtures/make-fixtures.sh"
  for aApk in labelres-v1 labelres-v2 literal-v2v3 versionref-unsigned; do
    cp "$ROOT/tests/fixtures/out/$aApk.apk" "$BUILD/corpus-$TARGET/seed-$aApk"
  done
else
  sh "$ROOT/tests/fixtures/make-fixtures.sh"
  for aApk in "$ROOT"/tests/fixtures/out/*.apk; do
    aName=$(basename "$aApk" .apk)
    # framework-res (30 MB table, 200 KB manifest) would slow every run.
    [ "$aName" = framework-res ] && continue
    unzip -p "$aApk" "$ENTRY" >"$BUILD/corpus-$TARGET/seed-$aName" 2>/dev/null || rm -f "$BUILD/corpus-$TARGET/seed-$aName"
  done
fi

exec "$BIN" -max_total_time="$SECS" -max_len=65536 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$BUILD/artifacts-$TARGET/" "$BUILD/corpus-$TARGET"
