# Shared by run.sh, test.sh and package.sh: install what is missing, then build incrementally in
# build/. On Debian and its derivatives missing packages are installed with apt-get; elsewhere,
# or with VELMIRA_NO_INSTALL=1, the scripts only say what is needed and go on with what is there.
# shellcheck shell=bash

VELMIRA_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-webengine-dev libgl-dev libxcb1-dev qt6-translations-l10n
  libssl-dev libcurl4-openssl-dev
  fonts-noto-cjk
  xvfb xauth x11-utils dbus-daemon
  python3 openssl
  desktop-file-utils appstream
  clang-format-14
)

# Without dpkg a package is judged by the command it brings; libraries are left to CMake, which
# names what it does not find.
declare -A VELMIRA_PACKAGE_COMMANDS=(
  [cmake]=cmake [ninja-build]=ninja [g++]=c++ [pkg-config]=pkg-config
  [xvfb]=Xvfb [xauth]=xauth [dbus-daemon]=dbus-daemon [python3]=python3 [openssl]=openssl
  [desktop-file-utils]=desktop-file-validate [appstream]=appstreamcli
  [faketime]=faketime [dpkg-dev]=dpkg-shlibdeps [file]=file [clang-format-14]=clang-format-14
)

VELMIRA_NEEDS="a C++20 compiler, CMake 3.21 or newer, Ninja (or make), Qt 6.4 or newer with Svg and \
WebEngine, OpenSSL (libcrypto), libcurl, a Noto Sans CJK JP font, Python 3, the openssl command, Xvfb and xauth (tests), \
desktop-file-utils and appstream (install test), clang-format 14 (format check)"

# Installs the given Debian packages, or the project's list, where missing.
ensure_packages() {
  local wanted=("$@")
  [ ${#wanted[@]} -eq 0 ] && wanted=("${VELMIRA_PACKAGES[@]}")
  local missing=() pkg command
  if command -v dpkg-query >/dev/null 2>&1; then
    for pkg in "${wanted[@]}"; do
      if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$pkg")
      fi
    done
  else
    for pkg in "${wanted[@]}"; do
      command=${VELMIRA_PACKAGE_COMMANDS[$pkg]:-}
      if [ -n "$command" ] && ! command -v "$command" >/dev/null 2>&1; then
        missing+=("$pkg")
      fi
    done
    if [ $# -eq 0 ]; then
      echo "Not a Debian system: Velmira 2 needs $VELMIRA_NEEDS." >&2
    fi
  fi
  [ ${#missing[@]} -eq 0 ] && return 0

  if [ "${VELMIRA_NO_INSTALL:-}" = 1 ]; then
    echo "VELMIRA_NO_INSTALL=1: not installing; missing (Debian names): ${missing[*]}. Going on." >&2
    return 0
  fi
  if ! command -v apt-get >/dev/null 2>&1; then
    echo "No apt-get here; missing (Debian names): ${missing[*]}." >&2
    echo "Install their equivalents with this system's package manager. Going on with what is present." >&2
    return 0
  fi
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "Need root to install: ${missing[*]}. Going on with what is present." >&2
      return 0
    fi
    sudo=(sudo)
  fi
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build_jobs() {
  nproc 2>/dev/null || getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2
}

# build_project [TARGET...]: the whole project, or only the targets named.
build_project() {
  if [ ! -f build/CMakeCache.txt ]; then
    local generator=()
    command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
    cmake -S . -B build "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
  cmake --build build -j "$(build_jobs)" ${1:+--target "$@"}
}

# Starts the local demo service on a free loopback port and points the program at it
# (VELMIRA_ENDPOINTS). The service stops when the calling script exits.
# Waits up to 10 s for a helper that prints "READY <port>" into READY_FILE, then prints the port.
# Otherwise says that WHAT did not start, shows its LOG and fails.
wait_ready() {
  local ready=$1 log=$2 what=$3 _
  for _ in $(seq 1 100); do
    grep -q '^READY' "$ready" 2>/dev/null && break
    sleep 0.1
  done
  if ! grep -q '^READY' "$ready" 2>/dev/null; then
    echo "$what did not start:" >&2
    cat "$log" >&2
    return 1
  fi
  awk '/^READY/ { print $2; exit }' "$ready"
}

start_demo_service() {
  VELMIRA_DEMO_DIR=$(mktemp -d)
  python3 tools/servicesim/servicesim.py --port 0 --endpoints-file "$VELMIRA_DEMO_DIR/endpoints" \
    >"$VELMIRA_DEMO_DIR/ready" 2>"$VELMIRA_DEMO_DIR/service.log" &
  VELMIRA_DEMO_PID=$!
  trap 'kill "$VELMIRA_DEMO_PID" 2>/dev/null || true; wait "$VELMIRA_DEMO_PID" 2>/dev/null || true; rm -rf "$VELMIRA_DEMO_DIR"' EXIT
  VELMIRA_DEMO_PORT=$(wait_ready "$VELMIRA_DEMO_DIR/ready" "$VELMIRA_DEMO_DIR/service.log" "The demo service") ||
    return 1
  export VELMIRA_ENDPOINTS="$VELMIRA_DEMO_DIR/endpoints"
}

# A private runtime folder (sockets, locks) for the programs started here, removed at the end,
# unless one that can be written is set already.
ensure_runtime_dir() {
  if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -w "${XDG_RUNTIME_DIR}" ]; then
    XDG_RUNTIME_DIR=$(mktemp -d)
    export XDG_RUNTIME_DIR
    trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
  fi
}

# QtWebEngine will not start as root with its sandbox on.
if [ "$(id -u)" -eq 0 ]; then
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi
