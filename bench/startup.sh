#!/usr/bin/env bash
# Time from process start to the main window shown, and the idle RSS of
# kestrin, under Xvfb, over a fresh data directory; next to the same figures
# of a bare Qt window with eight tabs (bench_bare_window), started the same
# way in the same run, one after the other. Then kestrin's RSS after its
# authorization window has been opened on kestrin-sim's page and closed, with
# the browser engine's processes beside it.
# Usage: bench/startup.sh [BUILD_DIR] [RUNS]   (default build/release, 5 runs)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
runs=${2:-5}
binary="$build/src/gui/kestrin"
bare="$build/bench/bench_bare_window"
sim="$build/sim/kestrin-sim"
for b in "$binary" "$bare" "$sim"; do
  [ -x "$b" ] || { echo "startup: build $b first" >&2; exit 1; }
done

scratch=$(mktemp -d)
xvfb_pid=
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data"
export XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=xcb KESTRIN_STARTUP_PROBE=1
# The browser engine refuses to start its sandbox as root.
[ "$(id -u)" -ne 0 ] || export QTWEBENGINE_DISABLE_SANDBOX=1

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

# The authorization window: opened by the app's probe as its button does, on
# the simulator's page, closed after 6 s; RSS read 3 s later. The engine's
# processes are summed as RSS (pages shared between them counted in each)
# and as PSS (shared pages split).
setpriv --pdeathsig TERM "$sim" --listen 127.0.0.1:0 --state-dir "$scratch/sim" >"$scratch/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 1 100); do grep -q listening "$scratch/sim.log" && break; sleep 0.05; done
config="$scratch/sim/config.ini"
[ -f "$config" ] || { echo "startup: kestrin-sim did not start" >&2; cat "$scratch/sim.log" >&2; exit 1; }
descendants() { local p; for p in $(pgrep -P "$1"); do echo "$p"; descendants "$p"; done; }
kib() { local v; v=$(awk -v key="$1:" '$1 == key {print $2; exit}' "$2" 2>/dev/null); echo "${v:-0}"; }
authRuns=$(( runs < 3 ? runs : 3 ))
for i in $(seq 1 "$authRuns"); do
  log="$scratch/log-auth-$i"
  mkdir -p "$scratch/auth$i"
  KESTRIN_STARTUP_PROBE=auth "$binary" --data-dir "$scratch/auth$i" --config "$config" 2>"$log" &
  pid=$!
  for _ in $(seq 1 600); do grep -q kestrin-auth-closed "$log" && break; sleep 0.05; done
  grep -q kestrin-auth-closed "$log" || { echo "startup: the authorization window never closed" >&2; tail "$log" >&2; kill "$pid"; exit 1; }
  sleep 3
  kb=$(kib VmRSS "/proc/$pid/status")
  pss=$(kib Pss "/proc/$pid/smaps_rollup")
  own=$(awk '/^Cpus_allowed_list:/ {print $2}' "/proc/$pid/status")
  helpers=0; hkb=0; hpss=0; masks=
  for h in $(descendants "$pid"); do
    helpers=$((helpers + 1))
    hkb=$((hkb + $(kib VmRSS "/proc/$h/status")))
    hpss=$((hpss + $(kib Pss "/proc/$h/smaps_rollup")))
    masks="$masks $(awk '/^Cpus_allowed_list:/ {print $2}' "/proc/$h/status" 2>/dev/null)"
  done
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  echo "auth run $i: kestrin RSS $((kb / 1024)) MiB (PSS $((pss / 1024))), $helpers engine processes RSS $((hkb / 1024)) MiB" \
    "(PSS $((hpss / 1024))); processors: kestrin $own, engine$masks"
done
