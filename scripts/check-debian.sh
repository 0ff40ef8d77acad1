#!/bin/sh
# Builds and tests the tool in Debian 12 and 13 roots (scripts/debian-roots.sh):
# the source is copied in, built, its unit and end-to-end tests run, and the
# Debian package is made, installed with apt and run. Debian 11 has no
# OpenSSL 3, so there (and in Debian 13) the static binary of
# scripts/build-static.sh runs instead, when dist/ holds it.
# Needs root. Usage: scripts/check-debian.sh [suite...]
# (default: bullseye bookworm trixie); TOLVANE_STATIC_TAR names another tarball,
# TOLVANE_DEBIAN_NATIVE=0 runs only the static binary.
set -eu
cd "$(dirname "$0")/.."
src=$(pwd)
. scripts/debian-roots.sh
[ "$(id -u)" -eq 0 ] || tv_die "needs root (debootstrap, chroot, mount)"
version=$(sh scripts/version.sh)
arch=$(dpkg --print-architecture)
jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4
static_tar=${TOLVANE_STATIC_TAR:-dist/tolvane-$version-linux-$arch.tar.gz}

. scripts/steps.sh

# Roots mounted by this run, unmounted however it ends.
mounted=""
cleanup() {
  for r in $mounted; do
    for m in "$r$src" "$r/tmp"; do
      if mountpoint -q "$m"; then umount "$m" 2>/dev/null || umount -l "$m"; fi
    done
    tv_unmount "$r"
  done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

summary=""
note() { summary="$summary$1
"; }
status=0
failed() {
  note "$1: FAILED: $2"
  status=1
}

# The fixtures are made with the host's tools, which the roots lack.
make_fixtures
command -v rsync >/dev/null 2>&1 ||
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends rsync >/dev/null

# native <suite>: build, unit tests, end-to-end tests, package, apt, banner.
native() {
  suite=$1
  r=$2
  # The working tree as a clone has it, plus the fixtures; the root's build
  # folder stays between runs, so an unchanged tree rebuilds nothing. Files
  # are compared by content and a changed one gets the time of the copy: a
  # clone's times may be older than the objects an earlier run left.
  mkdir -p "$r/src/tolvane"
  rsync -rlpgoD --checksum --copy-unsafe-links --delete --exclude=/.git --exclude='/build*/' --exclude=/dist/ --exclude=__pycache__/ \
    --exclude=/.pytest_cache/ --exclude=/tests/fixtures/.make.lock ./ "$r/src/tolvane/"
  in_src() { tv_in_root "$r" sh -c 'cd /src/tolvane && "$@"' sh "$@"; }

  t=$(now)
  if ! in_src sh scripts/build.sh >"$log/build.log" 2>&1; then
    tail -40 "$log/build.log"
    failed "$suite" "build (log: $log/build.log)"
    return
  fi
  warnings=$(grep -c 'warning:' "$log/build.log") || true
  note "$suite: build passed ($warnings compiler warnings) in $(since "$t")"

  t=$(now)
  if in_src sh -c "cd build && ctest -j$jobs --output-on-failure" >"$log/ctest.log" 2>&1; then
    note "$suite: unit tests: $(grep -E 'tests passed' "$log/ctest.log") in $(since "$t")"
  else
    grep -E 'tests passed|\(Failed\)|\*\*\*' "$log/ctest.log" | tail -20
    failed "$suite" "unit tests: $(grep -E 'tests passed' "$log/ctest.log") (log: $log/ctest.log)"
  fi

  t=$(now)
  if in_src python3 -m pytest -q -n "$jobs" tests/e2e >"$log/e2e.log" 2>&1; then
    note "$suite: end-to-end: $(tail -1 "$log/e2e.log") in $(since "$t")"
  else
    grep -E '^(FAILED|ERROR)' "$log/e2e.log" | head -20
    failed "$suite" "end-to-end: $(tail -1 "$log/e2e.log") (log: $log/e2e.log)"
  fi

  deb=build/tolvane_${version}_$arch.deb
  if ! in_src sh -c 'cd build && cpack -G DEB' >"$log/cpack.log" 2>&1; then
    tail -20 "$log/cpack.log"
    failed "$suite" "cpack (log: $log/cpack.log)"
    return
  fi
  note "$suite: Depends: $(dpkg-deb -f "$r/src/tolvane/$deb" Depends)"
  if ! in_src apt-get install -y -q --no-install-recommends "./$deb" >"$log/apt.log" 2>&1; then
    tail -20 "$log/apt.log"
    failed "$suite" "apt-get install ./$deb (log: $log/apt.log)"
    return
  fi
  note "$suite: apt-get install ./$deb: $(tv_in_root "$r" dpkg-query -W -f='${Status} ${Version}' tolvane)"
  banner=$(tv_in_root "$r" tolvane | head -1) || true
  if [ "$banner" = "Tolvane Tool $version" ]; then
    note "$suite: installed /usr/bin/tolvane prints: $banner"
  else
    failed "$suite" "installed tool prints \"$banner\""
  fi
  # The cached root stays as it was made.
  tv_in_root "$r" apt-get purge -y -qq tolvane >/dev/null 2>&1 || true
}

# unserved <suite>: why the source cannot build there, from what apt offers.
unserved() {
  r=$2
  tv_in_root "$r" apt-get update -qq >/dev/null 2>&1 || true
  ssl=$(tv_in_root "$r" apt-cache policy libssl-dev | awk '$1 == "Candidate:" { print $2 }')
  cmake=$(tv_in_root "$r" apt-cache policy cmake | awk '$1 == "Candidate:" { print $2 }')
  if [ -f "$r/etc/apt/sources.list.d/backports.list" ]; then
    offered="$1, -updates, -security or -backports"
  else
    offered="$1, -updates or -security; the mirror holds no $1-backports"
  fi
  case "$ssl" in
    1.*) note "$1: native build not served: libssl-dev $ssl is OpenSSL 1.1, the tool needs OpenSSL 3 (none in $offered); cmake $cmake (3.22 needed)" ;;
    *) failed "$1" "libssl-dev $ssl is offered now: build the tool there natively" ;;
  esac
}

# static <suite>: the static binary's banner, and a session against the
# stand-in service, which runs on the host: the root shares its loopback.
static() {
  suite=$1
  r=$2
  if [ ! -f "$static_tar" ]; then
    note "$suite: static binary: skipped, no $static_tar (scripts/build-static.sh makes it)"
    return
  fi
  rm -rf "$r/opt/tolvane-static"
  mkdir -p "$r/opt/tolvane-static"
  tar -xzf "$static_tar" -C "$r/opt/tolvane-static"
  bin=$(cd "$r" && find opt/tolvane-static -type f -name tolvane | head -1)
  banner=$(tv_in_root "$r" "/$bin" | head -1) || true
  if [ "$banner" != "Tolvane Tool $version" ]; then
    failed "$suite" "static binary prints \"$banner\""
    return
  fi
  note "$suite: static /$bin prints: $banner"
  # The session's folders (under /tmp) and fixtures (in the clone) at the
  # same paths inside the root.
  mkdir -p "$r/tmp" "$r$src"
  mountpoint -q "$r/tmp" || mount --bind /tmp "$r/tmp"
  mountpoint -q "$r$src" || mount --bind "$src" "$r$src"
  wrapper=$(mktemp)
  printf '#!/bin/sh\nexec chroot "%s" /bin/sh -c '\''cd "$0" && exec "/%s" "$@"'\'' "$(pwd)" "$@"\n' "$r" "$bin" >"$wrapper"
  chmod +x "$wrapper"
  if TOLVANE_BIN=$wrapper /usr/bin/python3 scripts/demo_session.py >"$log/static-demo.log" 2>&1; then
    note "$suite: static binary: demo session against the stand-in passed"
  else
    tail -30 "$log/static-demo.log"
    failed "$suite" "static binary: demo session (log: $log/static-demo.log)"
  fi
  rm -f "$wrapper"
  # Each architecture's binary (arm64 under qemu): its banner, a request to
  # the stand-in and a legacy-cipher PKCS#12 file, in this root.
  specs="$arch=$r/$bin"
  arm64_tar=dist/tolvane-$version-linux-arm64.tar.gz
  if [ "$arch" = amd64 ] && [ -f "$arm64_tar" ] && command -v qemu-aarch64-static >/dev/null 2>&1; then
    tar -xzf "$arm64_tar" -C "$r/opt/tolvane-static"
    specs="$specs arm64=$r/opt/tolvane-static/tolvane-$version-linux-arm64/tolvane"
  fi
  # shellcheck disable=SC2086
  if /usr/bin/python3 scripts/static_root_check.py --root "$r" $specs >"$log/static-root.log" 2>&1; then
    note "$suite: static binaries ($(echo "$specs" | sed 's/=[^ ]*//g')): banner, request, legacy PKCS#12 passed"
  else
    cat "$log/static-root.log"
    failed "$suite" "static binaries in the root (log: $log/static-root.log)"
  fi
  umount "$r$src" 2>/dev/null || umount -l "$r$src"
  umount "$r/tmp" 2>/dev/null || umount -l "$r/tmp"
}

# The last run's logs, beside the roots.
logs=$TV_ROOTS/logs
[ $# -gt 0 ] || set -- bullseye bookworm trixie
for suite in "$@"; do
  printf '\n== debian: %s\n' "$suite"
  t_suite=$(now)
  log=$logs/$suite
  rm -rf "$log"
  mkdir -p "$log"
  if ! r=$(tv_make_root "$suite"); then
    failed "$suite" "no root"
    continue
  fi
  tv_mount "$r"
  mounted="$mounted $r"
  note "$suite: Debian $(cat "$r/etc/debian_version"), gcc $(tv_in_root "$r" sh -c 'gcc -dumpfullversion 2>/dev/null' || echo none)"
  # TOLVANE_DEBIAN_NATIVE=0: the static binary only, no build in the root.
  case "$suite" in
    bullseye) unserved "$suite" "$r"; static "$suite" "$r" ;;
    trixie)
      [ "${TOLVANE_DEBIAN_NATIVE:-1}" = 0 ] || native "$suite" "$r"
      static "$suite" "$r"
      ;;
    *) [ "${TOLVANE_DEBIAN_NATIVE:-1}" = 0 ] || native "$suite" "$r" ;;
  esac
  tv_unmount "$r"
  note "$suite: took $(since "$t_suite")"
done
printf '\n%s' "$summary"
echo "logs: $logs"
exit "$status"
