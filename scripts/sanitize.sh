#!/usr/bin/env bash
# Builds the program and its tests with the address and undefined-behaviour sanitizers into
# build-asan/ and runs the whole suite there. Exit code 0 only when every test passes clean.
#   scripts/sanitize.sh [ctest arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
ensure_packages
if [ ! -f build-asan/build.ninja ]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMIRA_SANITIZE=ON
fi
cmake --build build-asan -j "$(nproc 2>/dev/null || echo 2)"
ensure_runtime_dir
# Leaks are ours to find, not those of the system's libraries the suppressions name.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd build-asan
jobs=$(nproc 2>/dev/null || echo 2)
status=0
ctest --output-on-failure --no-tests=error -j "$jobs" -E '^tst_login$' "$@" || status=1
# The web engine (Chromium, not built with the sanitizer) frees objects through a base class of
# another size, and leaves blocks whose only frame lies in a mapping of no library, which no
# suppression can name; both checks are off for the one test that starts it.
ASAN_OPTIONS="$ASAN_OPTIONS:new_delete_type_mismatch=0:detect_leaks=0" \
  ctest --output-on-failure --no-tests=error -R '^tst_login$' "$@" || status=1
exit $status
