#!/usr/bin/env bash
# Slow bodies beside slow heads: fw_slowhead_bench.sh's 10,000 slow heads from 100 addresses,
# and from each of those addresses 12 POSTs declaring 60,000 bytes and sending one byte every
# 4 s (reopened when the server closes them), while four visitors fetch the fast page. The
# goal: the fast page's p99 under 50 ms with nothing failed, and threads and memory back to
# their idle figures 15 s after the attack.
#
#   bash bench/commons/fw/fw_slowbody_bench.sh
#   BODIES=N slow bodies per address; the other settings as fw_slowhead_bench.sh's.
set -euo pipefail
BODIES=${BODIES:-12} AFTER=${AFTER:-15} exec bash "$(dirname "$0")/fw_slowhead_bench.sh" "$@"
