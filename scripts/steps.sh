# Timed steps and the test fixtures, for the build and check scripts; sourced
# by them after setting step_prefix (the word their step lines begin with).

now() { date +%s.%N; }
# since <start>: the seconds from then to now, as "12.3 s".
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f s", b - a }'; }
step() { printf '\n== %s: %s\n' "$step_prefix" "$1"; t_step=$(now); }
done_step() { printf -- '-- %s: %s took %s\n' "$step_prefix" "$1" "$(since "$t_step")"; }

# The packages and keystores the tests read, made with the host's tools
# (aapt, apksigner, keytool, openssl, ...); each maker skips what exists.
make_fixtures() {
  for f in tests/fixtures/make-*.sh; do
    if [ -x "$f" ]; then "$f" >/dev/null; fi
  done
}
