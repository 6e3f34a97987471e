#!/usr/bin/env bash
# Builds the Debian package from a configured build folder and checks it: its file
# list (program, menu entry, icon), the menu entry's validity, its dependencies,
# then installs it with apt-get, starts the installed program (off-screen, for a
# few seconds) and removes the package again. Needs root (or sudo).
# Usage: scripts/check-package.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(cd "${1:-build}" && pwd)
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo

fail() { echo "check-package: $*" >&2; exit 1; }

cmake --build "$BUILD" --target qxsftp qx_resources qx_desktop_icons -j2
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
(cd "$BUILD" && cpack -G DEB -B "$OUT" >/dev/null)
DEB=$(ls "$OUT"/qxsftp_*.deb 2>/dev/null | head -n1)
[ -n "$DEB" ] || fail "cpack made no qxsftp_*.deb"
echo "package: $(basename "$DEB")"

LIST=$(dpkg -c "$DEB")
for f in ./usr/bin/qxsftp ./usr/lib/qxsftp/qxsftp ./usr/lib/qxsftp/config/env.ini \
         ./usr/lib/qxsftp/res/img/ToolUpload.png ./usr/share/applications/qxsftp.desktop \
         ./usr/share/icons/hicolor/48x48/apps/qxsftp.png \
         ./usr/share/icons/hicolor/256x256/apps/qxsftp.png \
         ./usr/share/icons/hicolor/scalable/apps/qxsftp.svg; do
  grep -q " $f\( \|$\)" <<<"$LIST" || fail "$f is not in the package"
done

DEPENDS=$(dpkg-deb -f "$DEB" Depends)
echo "Depends: $DEPENDS"
for d in libqt6widgets6 libssh2-1 libjsoncpp libcurl4 qt6-qpa-plugins; do
  grep -q "$d" <<<"$DEPENDS" || fail "Depends lacks $d"
done

dpkg-deb -x "$DEB" "$OUT/root"
desktop-file-validate "$OUT/root/usr/share/applications/qxsftp.desktop" ||
  fail "desktop-file-validate refused the menu entry"

DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "$DEB" >/dev/null
cleanup() { DEBIAN_FRONTEND=noninteractive $SUDO apt-get remove -y -q qxsftp >/dev/null || true; rm -rf "$OUT"; }
trap cleanup EXIT
[ -x /usr/bin/qxsftp ] || fail "/usr/bin/qxsftp is not installed"
# Started off-screen with its own data folder, the program must still run after a
# few seconds (timeout's 124), not end at once on a missing library or file.
HOMEDIR="$OUT/home"
mkdir -p "$HOMEDIR"
set +e
QXSFTP_HOME="$HOMEDIR" QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$HOMEDIR" \
  timeout 4 /usr/bin/qxsftp >"$OUT/run.log" 2>&1
rc=$?
set -e
[ "$rc" -eq 124 ] || { cat "$OUT/run.log" >&2; fail "the installed program ended with $rc"; }
echo "check-package: OK"
