#!/bin/sh
# Fails on any warning groff or man gives for the manual page $1.
set -u
page=$1
[ -f "$page" ] || { echo "no manual page at $page (build the docs target)"; exit 1; }
out=$(groff -man -ww -z "$page" 2>&1)
if command -v man >/dev/null 2>&1; then
  out="$out$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
fi
if [ -n "$out" ]; then
  printf '%s\n' "$out"
  exit 1
fi
