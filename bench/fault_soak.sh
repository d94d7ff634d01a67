#!/usr/bin/env bash
# Fault soak of `kestrinctl bot run` against a private kestrin-sim (not run in CI):
# MINUTES of random faults on every request the bot makes while friends chat and
# claim red packets, small posting runs (`kestrinctl post run`) go to a group beside it
# and the session is dropped once on purpose; then the faults stop and every chat must
# be answered. Prints faults injected, chats injected/answered, every send by its
# ClientMsgId (delivered first time, by a retry, refused by the server, given up, with
# the faults met), the posting runs' sends beside what the server took, crashes, hangs,
# ledger entries issued/lost and the bot's RSS; exit 0 when the run held.
# Usage: bench/fault_soak.sh [MINUTES]   (default 10; release build if present, else debug)
# Extra settings through the environment: SOAK_RATE (share of requests faulted,
# default 0.1), SOAK_SESSION_LOSS (default 0.002), SOAK_SEED, SOAK_RELOGIN=1 (bot run
# --relogin: a lost session is logged into again inside the same run).
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-10}
build=build/release
[ -x "$build/src/cli/kestrinctl" ] && [ -x "$build/sim/kestrin-sim" ] || build=build/debug
for binary in "$build/src/cli/kestrinctl" "$build/sim/kestrin-sim"; do
  [ -x "$binary" ] || { echo "fault_soak: build $binary first" >&2; exit 1; }
done
exec python3 bench/fault_soak.py --minutes "$minutes" --ctl "$build/src/cli/kestrinctl" \
  --sim "$build/sim/kestrin-sim" --rate "${SOAK_RATE:-0.1}" --session-loss "${SOAK_SESSION_LOSS:-0.002}" \
  ${SOAK_SEED:+--seed "$SOAK_SEED"} ${SOAK_RELOGIN:+--relogin}
