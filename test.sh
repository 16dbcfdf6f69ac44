#!/usr/bin/env bash
# Installs what is missing, builds, runs every test. Exit code 0 only when all tests pass.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/common.sh
ensure_packages
build_project
# Tests want a private runtime folder (sockets, locks) of their own.
ensure_runtime_dir
# VELMIRA_TEST_DAY="2028-02-29 12:00:00" runs the suite with the machine's clock moved to that
# moment (libfaketime); the suite must pass on any day.
shifted=()
if [ -n "${VELMIRA_TEST_DAY:-}" ]; then
  ensure_packages faketime
  shifted=(faketime "$VELMIRA_TEST_DAY")
fi
cd build
"${shifted[@]}" ctest --output-on-failure --no-tests=error -j "$(build_jobs)" "$@"
