#!/usr/bin/env bash
# Builds the Debian package build/velmira_<version>_<arch>.deb (the same as
# `cmake --build build --target package`). Install it with: sudo apt-get install ./build/velmira_*.deb
set -euo pipefail
cd "$(dirname "$0")"
source scripts/common.sh
ensure_packages
# dpkg-shlibdeps (dpkg-dev) finds the packages of the linked libraries; it asks `file` first.
ensure_packages dpkg-dev file
build_project
cmake --build build --target package -j "$(build_jobs)"
ls build/velmira_*.deb
