#!/usr/bin/env bash
# Time from process start to the main window shown, and the idle RSS of
# kestrin, under Xvfb, over a fresh data directory; next to the same figures
# of a bare Qt window with eight tabs (bench_bare_window), started the same
# way in the same run, one after the other.
# Usage: bench/startup.sh [BUILD_DIR] [RUNS]   (default build/release, 5 runs)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
runs=${2:-5}
binary="$build/src/gui/kestrin"
bare="$build/bench/bench_bare_window"
for b in "$binary" "$bare"; do
  [ -x "$b" ] || { echo "startup: build $b first" >&2; exit 1; }
done

scratch=$(mktemp -d)
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data"
export XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=xcb KESTRIN_STARTUP_PROBE=1

for n in $(seq 130 160); do
  if [ ! -e "/tmp/.X$n-lock" ]; then
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=":$n"
    sleep 1
    break
  fi
done

# measure NAME RUN COMMAND...: prints "ms kb" of one start.
measure() {
  local name=$1 run=$2
  shift 2
  local log="$scratch/log-$name-$run"
  local start shown kb pid
  start=$(date +%s%3N)
  "$@" 2>"$log" &
  pid=$!
  for _ in $(seq 1 300); do
    grep -q kestrin-shown-at-ms "$log" && break
    sleep 0.05
  done
  shown=$(awk '/kestrin-shown-at-ms/ {print $2}' "$log")
  [ -n "$shown" ] || { echo "startup: $name window never shown" >&2; cat "$log" >&2; kill "$pid"; exit 1; }
  sleep 3  # idle
  kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  echo "$((shown - start)) $kb"
}

times=(); rss=(); bareTimes=(); bareRss=()
for i in $(seq 1 "$runs"); do
  data="$scratch/run$i"
  mkdir -p "$data"
  read -r ms kb < <(measure kestrin "$i" "$binary" --data-dir "$data")
  read -r bms bkb < <(measure bare "$i" "$bare")
  times+=("$ms"); rss+=("$kb"); bareTimes+=("$bms"); bareRss+=("$bkb")
  echo "run $i: kestrin shown after $ms ms, idle RSS $((kb / 1024)) MiB; bare window $bms ms, $((bkb / 1024)) MiB"
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "median: kestrin shown after $(median "${times[@]}") ms, idle RSS $(( $(median "${rss[@]}") / 1024 )) MiB;" \
  "bare window $(median "${bareTimes[@]}") ms, $(( $(median "${bareRss[@]}") / 1024 )) MiB ($runs runs, $build)"
