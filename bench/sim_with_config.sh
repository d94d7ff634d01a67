#!/usr/bin/env bash
# kestrin-sim with a /_sim/config body applied before its "listening on" line
# is printed, so no client reaches it unconfigured: for benches whose driver
# starts the simulator itself (itchat's bench.sh). Takes kestrin-sim's own
# arguments; KESTRIN_SIM_BINARY names the simulator, KESTRIN_SIM_CONFIG the
# JSON body. A TERM to this script ends the simulator too.
set -euo pipefail
SIM=${KESTRIN_SIM_BINARY:?set KESTRIN_SIM_BINARY to kestrin-sim}
CONFIG=${KESTRIN_SIM_CONFIG:?set KESTRIN_SIM_CONFIG to a /_sim/config body}
state=""
args=("$@")
for ((i = 0; i < ${#args[@]} - 1; i++)); do [[ "${args[i]}" == --state-dir ]] && state=${args[i + 1]}; done
[[ -n "$state" ]] || { echo "sim_with_config.sh: --state-dir missing" >&2; exit 2; }
out=$(mktemp)
setpriv --pdeathsig TERM "$SIM" "$@" >"$out" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -f "$out"; exit 0' TERM INT
for _ in $(seq 100); do grep -q 'listening on' "$out" 2>/dev/null && break; sleep 0.1; done
url=$(sed -n 's/^kestrin-sim listening on \(https:[^ ]*\).*/\1/p' "$out")
[[ -n "$url" ]] || { echo "sim_with_config.sh: the simulator did not start" >&2; kill "$pid"; exit 1; }
curl -sf --cacert "$state/ca.pem" -X POST -H 'Content-Type: application/json' -d "$CONFIG" \
    "$url/_sim/config" >/dev/null
cat "$out"
wait "$pid"
