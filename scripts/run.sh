#!/usr/bin/env bash
# Builds QXSFTP (installing what is missing) and starts the launcher.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BIN="${QXSFTP_BUILD_DIR:-build}/bin/qxsftp"
if [ -x "$BIN" ]; then
  exec "$BIN" "$@"
fi
echo "Built the libraries; the program will be at $BIN"
