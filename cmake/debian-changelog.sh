#!/bin/sh
# Writes the Debian changelog of the package, gzip -9n compressed, from the
# project's CHANGELOG.md: each "## <version> - <YYYY-MM-DD>" heading starts an
# entry and each "- " item (with its indented continuation lines) is one
# change.
# Usage: debian-changelog.sh CHANGELOG.md <package> "<maintainer>" <out.gz>
set -eu
in=$1 package=$2 maintainer=$3 out=$4
tmp="$out.tmp"
awk -v pkg="$package" -v who="$maintainer" '
  function close_item() { if (item != "") { print "  * " item; item = "" } }
  function close_entry() {
    close_item()
    if (version != "") {
      cmd = "TZ=UTC LC_ALL=C date -R -d " date; cmd | getline stamp; close(cmd)
      print ""; print " -- " who "  " stamp
    }
  }
  /^## / {
    close_entry()
    if (version != "") print ""
    version = $2; date = $4
    if (version !~ /^[0-9][0-9.]*$/ || date !~ /^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$/) {
      print "bad heading: " $0 > "/dev/stderr"; exit 1
    }
    print pkg " (" version ") unstable; urgency=medium"; print ""
    next
  }
  version == "" { next }
  /^- / { close_item(); item = substr($0, 3); next }
  /^  +[^ ]/ && item != "" { sub(/^ +/, ""); item = item "\n    " $0; next }
  /^$/ { close_item(); next }
  END { close_entry() }
' "$in" >"$tmp.txt"
gzip -9n -c "$tmp.txt" >"$tmp"
rm -f "$tmp.txt"
mv "$tmp" "$out"
