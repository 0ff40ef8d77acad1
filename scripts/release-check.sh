#!/bin/sh
# The checks a release needs beyond scripts/test.sh: the arm64 cross build
# under qemu (arm64), the sanitizer build under every test (sanitize), the
# static release binaries, their tarballs and RPMs (static), and the build,
# tests and package in Debian 11 to 13 roots (debian, needs root; after static,
# whose amd64 tarball it runs in the Debian 11 and 13 roots). Installs what it
# needs first; safe to run again. Each check runs even when an earlier one
# failed; the status is the first failure's.
# Usage: scripts/release-check.sh [check...]   (default: all of them)
set -eu
cd "$(dirname "$0")/.."

. scripts/steps.sh
t_all=$(now)
status=0
run_check() {
  name=$1
  shift
  printf '\n==== release check: %s ====\n' "$name"
  t=$(now)
  s=0
  "$@" || s=$?
  awk -v a="$t" -v b="$(now)" -v n="$name" -v s="$s" \
    'BEGIN { printf "==== %s: %s in %.1f s\n", n, (s == 0 ? "passed" : "FAILED (" s ")"), b - a }'
  [ "$status" -eq 0 ] && status=$s
  return 0
}

checks=${*:-arm64 static sanitize debian}
for c in $checks; do
  case "$c" in
    arm64) run_check arm64 sh scripts/cross-arm64.sh ;;
    static) run_check static sh scripts/check-static.sh ;;
    sanitize) run_check sanitize sh scripts/sanitize.sh ;;
    debian) run_check debian sh scripts/check-debian.sh ;;
    *)
      echo "release-check: unknown check $c" >&2
      exit 2
      ;;
  esac
done
awk -v a="$t_all" -v b="$(now)" -v s="$status" \
  'BEGIN { printf "\n==== release checks: %s in %.1f s\n", (s == 0 ? "all passed" : "FAILED"), b - a }'
exit "$status"
