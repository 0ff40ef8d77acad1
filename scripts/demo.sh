#!/bin/sh
# Builds the tool and runs a short session against the local stand-in service
# in a throwaway home directory.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
# The session runs the tool alone: its unit tests are built by scripts/test.sh.
sh scripts/build.sh tolvane >/dev/null
if [ -x tests/fixtures/make-fixtures.sh ]; then tests/fixtures/make-fixtures.sh >/dev/null; fi
exec /usr/bin/python3 scripts/demo_session.py
