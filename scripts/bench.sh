#!/usr/bin/env bash
# Builds QXSFTP (installing what is missing) and runs the benchmark against OpenSSH's
# sftp: the test sshd on 127.0.0.1, a delay proxy for the long-link workloads, both
# programs interleaved, a table of medians at the end. Needs root (the test server
# creates its user). Arguments go to the benchmark, e.g.
#   bash scripts/bench.sh --smoke          # tiny sizes, under a minute
#   bash scripts/bench.sh --rounds 5 --slow
#   bash scripts/bench.sh --only up-big,down-big
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
exec "${QXSFTP_BUILD_DIR:-build}/bin/qxsftp_bench" "$@"
