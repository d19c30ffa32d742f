#!/usr/bin/env bash
# Installs what is missing, builds linbench64 and runs it on the default test
# list. Extra arguments replace the test list (e.g. a file of your own).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh 64
bin=build/64/bin
if [ ! -x "$bin/linbench64" ]; then
  echo "linbench64 is not part of this build yet; the library and tests were built."
  exit 0
fi
cd "$bin"
if [ $# -eq 0 ]; then
  exec ./linbench64 default.lpk
fi
exec ./linbench64 "$@"
