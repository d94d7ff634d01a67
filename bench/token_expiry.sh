#!/usr/bin/env bash
# `kestrinctl bot run` across real token expiries: the simulator's access
# token lives LIFETIME seconds (default 120) and the run lasts RUN seconds
# (default 600), a purchase word asked every LIFETIME/5 seconds. It is the CI
# test TokenExpirySimTest at full length; it prints one summary line and
# gtest's verdict.
# Usage: bench/token_expiry.sh [BUILD_DIR] [LIFETIME] [RUN]   (default build/debug 120 600)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/debug}
binary="$build/tests/cli/test_cli"
[ -x "$binary" ] || { echo "token_expiry: build $binary first" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home"
HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
KESTRIN_TOKEN_LIFETIME_SECONDS=${2:-120} KESTRIN_TOKEN_RUN_SECONDS=${3:-600} \
  "$binary" --gtest_filter='TokenExpirySimTest.*' 2>&1 | grep -v '^{'
