#!/bin/sh
# Cross-builds the tool and its unit tests for 64-bit ARM Linux into
# ./build-arm64, runs the unit tests and the demo session under qemu user
# emulation, then the main end-to-end files, and makes the arm64 Debian
# package and lints it.
# Installs what it needs (Debian multiarch) first; safe to run again.
# Usage: scripts/cross-arm64.sh [--quick]
# (--quick: build, unit tests and demo only: no end-to-end files, no package)
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
. "$root/scripts/deb-checks.sh"
quick=0
[ "${1:-}" = "--quick" ] && quick=1

step_prefix=arm64
. "$root/scripts/steps.sh"
t_start=$(now)

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

step "setup"
# The arm64 builds of the libraries the tool and its tests link against;
# nlohmann-json3-dev is arch-independent and comes from install-deps.sh.
ARM_PKGS="libc6:arm64 libcurl4-openssl-dev:arm64 libssl-dev:arm64 libzip-dev:arm64 libplist-dev:arm64
libre2-dev:arm64 libpugixml-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64 zlib1g-dev:arm64"
HOST_PKGS="crossbuild-essential-arm64 qemu-user-static lintian file"
missing=""
for p in $HOST_PKGS $ARM_PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    $SUDO dpkg --add-architecture arm64
  fi
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi
done_step setup

# Fixtures are made with host tools, as scripts/test.sh makes them.
make_fixtures

step "cross build"
# The manual page and completions too (their generator runs under qemu) and
# the changelog: the package installs them.
BUILD_DIR=build-arm64 CMAKE_ARGS="-DCMAKE_TOOLCHAIN_FILE=$root/cmake/toolchain-arm64.cmake -DTOLVANE_BENCH=OFF" \
  sh scripts/build.sh tolvane unit_tests fuzz_targets docs tv_changelog
file build-arm64/tolvane
done_step "cross build"

# The arm64 loader and libraries are libc6:arm64's and the other :arm64
# packages', in the multiarch folders: no -L prefix, under which a forked
# child of the emulated program hangs (qemu 7.2).
qemu="qemu-aarch64-static"

step "unit tests under qemu"
(cd build-arm64 && ctest --output-on-failure -j"$(nproc)" --timeout 300)
done_step "unit tests under qemu"

step "demo session under qemu"
wrapper="$root/build-arm64/tolvane-qemu"
printf '#!/bin/sh\nexec %s "%s" "$@"\n' "$qemu" "$root/build-arm64/tolvane" >"$wrapper"
chmod +x "$wrapper"
TOLVANE_BIN="$wrapper" /usr/bin/python3 scripts/demo_session.py
done_step "demo session under qemu"

if [ "$quick" -eq 0 ]; then
  step "main end-to-end tests under qemu"
  TOLVANE_BIN="$wrapper" /usr/bin/python3 -m pytest -q -n "$(nproc)" \
    tests/e2e/test_account.py tests/e2e/test_policy.py
  done_step "main end-to-end tests under qemu"

  step "package and lint"
  # The toolchain file names the package's architecture; dpkg-shlibdeps finds
  # the arm64 libraries from the ELF class of the tool.
  if ! out=$(cd build-arm64 && cpack -G DEB 2>&1); then
    echo "$out" >&2
    exit 1
  fi
  version=$(sh scripts/version.sh)
  deb=build-arm64/tolvane_${version}_arm64.deb
  echo "package $deb: $(dpkg-deb -f "$deb" Architecture) Depends: $(dpkg-deb -f "$deb" Depends)"
  # The tool unpacked from it runs, as scripts/check-deb.sh checks on amd64.
  pkgroot=$(mktemp -d)
  dpkg -x "$deb" "$pkgroot"
  runs=0
  check_banner "$version" env HOME="$pkgroot" $qemu "$pkgroot/usr/bin/tolvane" || runs=1
  rm -rf "$pkgroot"
  if [ "$runs" -ne 0 ]; then
    echo "cross-arm64: unexpected banner from the unpacked package: $banner" >&2
    exit 1
  fi
  echo "unpacked package runs: $banner"
  # As on amd64.
  if ! lint_deb "$deb"; then
    echo "cross-arm64: lintian reports errors or warnings" >&2
    exit 1
  fi
  done_step "package and lint"
fi

printf '\n== arm64: all passed in %s\n' "$(since "$t_start")"
