#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (only those that are
# missing), then configures and builds into the build folder.
# Usage: scripts/setup.sh [extra cmake -D options]
set -euo pipefail
cd "$(dirname "$0")/.."

PKGS=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libssh2-1-dev libjsoncpp-dev rapidjson-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev
  openssh-server openssh-client python3 python3-paramiko passwd openssl
  fonts-dejavu-core librsvg2-bin
)

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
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
