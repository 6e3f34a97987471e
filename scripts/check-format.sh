#!/usr/bin/env bash
# Checks that every C++ file changed since the commit in .ci/format-base (or since the
# commit given as the first argument) is formatted as .clang-format says. Files older
# than that base are formatted when they are next touched.
set -euo pipefail
cd "$(dirname "$0")/.."
BASE="${1:-$(cat .ci/format-base)}"
if ! git cat-file -e "$BASE^{commit}" 2>/dev/null; then
  echo "check-format: base commit $BASE is not in this clone; checking the last commit only"
  BASE="HEAD~1"
fi
mapfile -t files < <(git diff --name-only --diff-filter=ACMR "$BASE" HEAD -- '*.cpp' '*.h')
bad=()
for f in "${files[@]}"; do
  [ -f "$f" ] || continue
  clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ ${#bad[@]} -gt 0 ]; then
  echo "check-format: not formatted (run clang-format -i):"
  printf '  %s\n' "${bad[@]}"
  exit 1
fi
echo "check-format: ${#files[@]} changed files formatted"
