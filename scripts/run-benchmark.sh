#!/usr/bin/env bash
# Installs what is missing, builds linbench64 and the libraries it links (no
# test program, no bench) and runs it on the default test list. Extra
# arguments replace the test list (e.g. a file of your own).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
ZMT_BUILD_TARGETS=linbench scripts/build.sh 64
cd build/64/bin
# One thread per core, each staying on its core (unless the caller placed the
# threads already): a migrated thread leaves its caches behind.
if [ -z "${OMP_PROC_BIND:-}${OMP_PLACES:-}${GOMP_CPU_AFFINITY:-}" ]; then
  export OMP_PLACES=cores OMP_PROC_BIND=close
fi
if [ $# -eq 0 ]; then
  exec ./linbench64 default.lpk
fi
exec ./linbench64 "$@"
