# Checks the amd64 and arm64 package scripts both make; sourced by them.

# lint_deb <deb>: shows lintian's tags; fails when one is an error or warning
# (info tags are shown only).
lint_deb() {
  lintian_out=$(lintian -EvIL +pedantic --tag-display-limit 0 "$1" 2>&1) || true
  echo "$lintian_out" | sed 's/^/lintian: /'
  ! echo "$lintian_out" | grep -q '^[EW]: '
}

# check_banner <expected-version> <command...>: sets $banner to the first line
# the command prints; fails unless it is the tool's banner for that version.
check_banner() {
  expected="Tolvane Tool $1"
  shift
  banner=$("$@" | head -1)
  [ "$banner" = "$expected" ]
}
