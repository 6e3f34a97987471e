#!/usr/bin/env bash
# Builds QXSFTP and runs every test (installing what is missing).
# Extra arguments go to ctest, e.g. `scripts/test.sh -LE slow` skips the long tests,
# `scripts/test.sh -L unit` runs only the unit tests.
# QXSFTP_SANITIZE=address (or thread) builds the engine with that sanitizer in its own
# build folder and runs the engine's tests there.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR="${QXSFTP_BUILD_DIR:-build}"
[ -z "${QXSFTP_SANITIZE:-}" ] || BUILD_DIR="${QXSFTP_BUILD_DIR:-build-${QXSFTP_SANITIZE}}"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
ctest --test-dir "$BUILD_DIR" --output-on-failure --no-tests=error "$@"
