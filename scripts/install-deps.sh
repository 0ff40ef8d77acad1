#!/bin/sh
# Installs every Debian package the build and the tests need. Safe to run again.
set -eu
PKGS="build-essential cmake ninja-build ccache pkg-config git
libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libzip-dev libplist-dev libre2-dev
libpugixml-dev libgtest-dev libgmock-dev
python3 python3-pytest python3-pytest-xdist python3-pytest-random-order python3-cryptography python3-jwcrypto python3-pexpect
openssl zip unzip libplist-utils
aapt apksigner android-framework-res default-jdk-headless
clang libclang-rt-14-dev hyperfine curl time
lintian devscripts man-db groff-base zsh fish shellcheck"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends $missing
