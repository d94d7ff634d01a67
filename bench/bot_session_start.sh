#!/usr/bin/env bash
# Time from starting `kestrinctl bot run` to its "——启动监控成功" line against a
# private kestrin-sim, with a stored session (logged in once before the runs),
# and the time SIGTERM takes to end it during a held synccheck.
# Usage: bench/bot_session_start.sh [BUILD_DIR] [RUNS]   (default build/release, 5 runs)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
runs=${2:-5}
ctl="$build/src/cli/kestrinctl"
sim="$build/sim/kestrin-sim"
for binary in "$ctl" "$sim"; do
  [ -x "$binary" ] || { echo "bot_session_start: build $binary first" >&2; exit 1; }
done

scratch=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
export KESTRIN_KEY_FILE="$scratch/seal.key"

setpriv --pdeathsig TERM "$sim" --listen 127.0.0.1:0 --state-dir "$scratch/sim" --auto-login 0.1 --long-poll 25 >"$scratch/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 1 100); do grep -q listening "$scratch/sim.log" && break; sleep 0.05; done
config="$scratch/sim/config.ini"
data="$scratch/data"
"$ctl" --data-dir "$data" --config "$config" wx login >/dev/null 2>&1 || { echo "bot_session_start: login failed" >&2; exit 1; }

times=()
stops=()
for i in $(seq 1 "$runs"); do
  start=$(date +%s%N)
  coproc BOT { exec "$ctl" --data-dir "$data" --config "$config" bot run 2>/dev/null; }
  pid=$BOT_PID
  up=
  reused=yes
  while IFS= read -r -t 30 line <&"${BOT[0]}"; do
    case $line in
      *'微信登录正在验证中'*) reused=no ;;
      *'"message":"——启动监控成功"'*) up=$(date +%s%N); break ;;
    esac
  done
  [ -n "$up" ] || { echo "bot_session_start: monitor never started" >&2; exit 1; }
  [ "$reused" = yes ] || { echo "bot_session_start: the stored session was not reused" >&2; exit 1; }
  sleep 0.5  # into the held synccheck
  t0=$(date +%s%N)
  kill -TERM "$pid"
  code=0
  wait "$pid" || code=$?
  t1=$(date +%s%N)
  times+=($(( (up - start) / 1000000 )))
  stops+=($(( (t1 - t0) / 1000000 )))
  echo "run $i: monitoring after $(( (up - start) / 1000000 )) ms, SIGTERM ended it in $(( (t1 - t0) / 1000000 )) ms (exit $code)"
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "median: monitoring after $(median "${times[@]}") ms, stop in $(median "${stops[@]}") ms ($runs runs, $ctl)"
