#!/usr/bin/env bash
# Fails when test code waits with a fixed sleep: tests wait on a condition with a time-out.
# A fixture that sleeps on purpose (a server that stalls, a watchdog's poll) marks the line
# with "sleep-ok:" and the reason.
set -euo pipefail
cd "$(dirname "$0")/.."
pattern='sleep_for|sleep_until|usleep|nanosleep|QTest::qWait\(|QTest::qSleep|QThread::(m|u)?sleep|[^_a-zA-Z]sleep\(|time\.sleep\('
hits=$(git grep -nE "$pattern" -- tests/ bench/ ':!*.md' | grep -v 'sleep-ok' || true)
if [ -n "$hits" ]; then
  echo "check-no-sleep: fixed sleeps in tests (wait on a condition instead):"
  echo "$hits"
  exit 1
fi
echo "check-no-sleep: no fixed sleeps in tests"
