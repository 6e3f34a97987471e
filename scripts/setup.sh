#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (only those that are
# missing), then configures and builds into the build folder.
# Usage: scripts/setup.sh [extra cmake -D options]
set -euo pipefail
cd "$(dirname "$0")/.."

PKGS=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libssh2-1-dev libjsoncpp-dev rapidjson-dev libcurl4-openssl-dev libssl-dev
  libgtest-dev libgmock-dev
  qtkeychain-qt6-dev
  openssh-server openssh-client python3 python3-paramiko passwd openssl
  fonts-dejavu-core librsvg2-bin locales
  dpkg-dev desktop-file-utils
  dbus dbus-daemon dbus-bin gnome-keyring libsecret-tools
)

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The number-formatting tests run once under a comma-decimal locale.
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf-\?8'; then
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8 ||
    echo "de_DE.UTF-8 could not be generated: the locale test will be skipped"
fi

BUILD_DIR="${QXSFTP_BUILD_DIR:-build}"
EXTRA=()
if [ -n "${QXSFTP_SANITIZE:-}" ]; then
  BUILD_DIR="${QXSFTP_BUILD_DIR:-build-${QXSFTP_SANITIZE}}"
  EXTRA+=("-DQXSFTP_SANITIZE=${QXSFTP_SANITIZE}" "-DQXSFTP_WITH_UI=OFF")
fi
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja "${EXTRA[@]}" "$@"
fi
cmake --build "$BUILD_DIR" -j2
