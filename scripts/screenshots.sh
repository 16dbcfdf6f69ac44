#!/usr/bin/env bash
# Builds and writes pictures of the main window's pages, the options dialog and the about
# window into build/screenshots/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
ensure_packages
build_project
start_demo_service
mkdir -p build/screenshots
QT_QPA_PLATFORM=xcb QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu xvfb-run -a -s "-screen 0 1280x1024x24" \
  ./build/velmira-screenshots build/screenshots 2>/dev/null
# The same on a screen of twice the pixels, where a member's eyes see the status bar as at 1x.
mkdir -p build/screenshots/2x
QT_SCALE_FACTOR=2 QT_QPA_PLATFORM=xcb QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu xvfb-run -a -s "-screen 0 2560x2048x24" \
  ./build/velmira-screenshots build/screenshots/2x 2>/dev/null
ls build/screenshots
