#!/usr/bin/env bash
# The main window's memory (resident and proportional set) at start and with a list of 300 files
# on the download page: for a credit-billing member, for a member of a provider with login pages,
# and for that window without any OpenGL as the reference. Each in a process of its own, on a
# virtual display with software OpenGL and accessibility on.
#   bench/window.sh [--no-build] [--rounds N]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
# The runs measured here are no member's: their record of runs goes to a folder of the bench's own.
export XDG_STATE_HOME="$PWD/build/bench-state"
rounds=1
build=1
while [ $# -gt 0 ]; do
  case "$1" in
    --no-build) build=0 ;;
    --rounds) rounds=$2; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
if [ "$build" = 1 ]; then
  ensure_packages
  build_project
fi
ensure_runtime_dir
# Accessibility talks over the session bus: one of its own when dbus-run-session is there.
bus=()
command -v dbus-run-session >/dev/null 2>&1 && bus=(dbus-run-session --)
run() {
  QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
    xvfb-run -a -s "-screen 0 1280x1024x24" "${bus[@]}" env "$@" 2>/dev/null
}
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
./build/velmira-bench-window --header
for _ in $(seq 1 "$rounds"); do
  run ./build/velmira-bench-window credit
  run ./build/velmira-bench-window pages
  run QT_XCB_GL_INTEGRATION=none ./build/velmira-bench-window reference
done
