#!/usr/bin/env bash
# Compiles every source file of src/ as it would be compiled for Windows (MinGW-w64's g++, which
# defines Q_OS_WIN), syntax only, against this system's Qt, libcurl and OpenSSL headers: the
# #ifdef Q_OS_WIN sides that no Linux build compiles get their errors and warnings here. Nothing
# is linked or run; the Windows build itself uses Visual Studio (README.md, "Windows").
#   scripts/windows-check.sh [source files...]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
ensure_packages g++-mingw-w64-x86-64-posix qt6-base-dev qt6-svg-dev qt6-webengine-dev libssl-dev libcurl4-openssl-dev
compiler=x86_64-w64-mingw32-g++-posix
qt=$(qtpaths6 --query QT_INSTALL_HEADERS 2>/dev/null || echo /usr/include/x86_64-linux-gnu/qt6)

# libcurl's and OpenSSL's headers alone, without the rest of this system's include folders,
# whose C library would stand in the way of MinGW's own.
headers=$(mktemp -d)
trap 'rm -rf "$headers"' EXIT
multiarch=$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)
for folder in curl openssl; do
  mkdir -p "$headers/$folder"
  for source in "/usr/include/$folder" "/usr/include/$multiarch/$folder"; do
    [ -d "$source" ] && cp -r "$source/." "$headers/$folder/"
  done
done

flags=(-std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -DQT_NO_CAST_FROM_ASCII
  -DVELMIRA_HELP_FROM_BIN='"help"' -DVELMIRA_VERSION='"0"' -DVELMIRA_APP_ID='"velmira"'
  -Isrc -I"$headers" -I"$qt")
for module in QtCore QtDBus QtNetwork QtGui QtWidgets QtSvg QtWebEngineCore QtWebEngineWidgets; do
  flags+=(-I"$qt/$module")
done

files=("$@")
[ ${#files[@]} -eq 0 ] && mapfile -t files < <(find src -name '*.cpp' | sort)
status=0
for file in "${files[@]}"; do
  # Qt's headers configured for Linux disagree with MinGW about dllimport: their word, not ours.
  if ! "$compiler" "${flags[@]}" "$file" 2>"$headers/out"; then
    status=1
  fi
  if grep -v "^$qt/" "$headers/out" | grep -E "(error|warning):" >/dev/null; then
    echo "== $file"
    grep -v "^$qt/" "$headers/out" | grep -E -A3 "(error|warning):" | head -20
    status=1
  fi
done
[ $status -eq 0 ] && echo "${#files[@]} files compile for Windows"
exit $status
