#!/usr/bin/env bash
# A busy group at the real sending pace (not run in CI; about 10 minutes with the
# defaults): 300 texts in 30 s to one guide group, every one answered by
# `kestrinctl bot run` at WeChatSendsPerMinute 30 / WeChatSendBurst 10 against
# kestrin-sim's default limits (1205 past 60 sends a minute, a ban past 300).
# Usage: bench/busy_group.sh [TEXTS [SECONDS]]   (release build if present, else debug)
# BUSY_PACE / BUSY_BURST set the two settings instead of the defaults.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
[ -x "$build/src/cli/kestrinctl" ] && [ -x "$build/sim/kestrin-sim" ] || build=build/debug
exec python3 bench/busy_group.py --ctl "$build/src/cli/kestrinctl" --sim "$build/sim/kestrin-sim" \
  --texts "${1:-300}" --seconds "${2:-30}" ${BUSY_PACE:+--pace "$BUSY_PACE"} ${BUSY_BURST:+--burst "$BUSY_BURST"}
