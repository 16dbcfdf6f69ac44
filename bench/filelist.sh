#!/usr/bin/env bash
# The server's settings file from bytes to a shown list: 50,000 and 500,000 lines.
#   bench/filelist.sh [--no-build]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
# The runs measured here are no member's: their record of runs goes to a folder of the bench's own.
export XDG_STATE_HOME="$PWD/build/bench-state"
if [ "${1:-}" != "--no-build" ]; then
  ensure_packages
  build_project
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
QT_QPA_PLATFORM=offscreen ./build/velmira-bench-filelist
