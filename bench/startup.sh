#!/usr/bin/env bash
# Time from process start to the main window shown, and the idle RSS, under
# Xvfb over a fresh data directory, of kestrin and of its two yardsticks,
# started the same way in the same run, one after the other in each round:
# the floor (bench_page_floor: the same eight pages with the same widgets and
# captions, nothing else, in a program that loads kestrin's libraries) and a
# bare Qt window with eight empty tabs (bench_bare_window). A third start in
# each round, the floor with Qt's libraries alone (bench_page_floor_qt),
# shows what loading libcurl, OpenSSL, libsodium and libqrencode (with
# everything they load) costs by itself. Then where kestrin's time goes (the median length of
# each start-up step), and kestrin's RSS before, with and after its
# authorization window (kestrin-auth) opened on kestrin-sim's page and closed.
# (STARTUP_AUTH_RUNS=N: that many of those, default 3).
# Every contender is pinned to the same processor (the last this shell may
# use; STARTUP_CPUS=LIST picks others, STARTUP_CPUS=all pins none), so a
# busy machine slows all three alike.
# Usage: bench/startup.sh [BUILD_DIR] [RUNS]   (default build/release, 11 runs)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
runs=${2:-11}
cpus=${STARTUP_CPUS:-$(awk '/^Cpus_allowed_list:/ {n = split($2, part, /[,-]/); print part[n]}' /proc/self/status)}
pin=()
[ "$cpus" = all ] || pin=(taskset -c "$cpus")
binary="$build/src/gui/kestrin"
floor="$build/bench/bench_page_floor"
bare="$build/bench/bench_bare_window"
qtFloor="$build/bench/bench_page_floor_qt"
sim="$build/sim/kestrin-sim"
for b in "$binary" "$floor" "$qtFloor" "$bare" "$sim" "$build/src/authproc/kestrin-auth"; do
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

# measure NAME RUN COMMAND...: prints "ms kb" of one start; its log stays.
# Times are wall-clock milliseconds to the microsecond.
measure() {
  local name=$1 run=$2
  shift 2
  local log="$scratch/log-$name-$run"
  local start shown kb pid
  start=${EPOCHREALTIME/[.,]/}
  echo "start $start" >"$log.start"
  "${pin[@]}" "$@" 2>"$log" &
  pid=$!
  for _ in $(seq 1 1500); do
    grep -q kestrin-shown-at-ms "$log" && break
    sleep 0.01
  done
  shown=$(awk '/kestrin-shown-at-ms/ {print $2}' "$log")
  [ -n "$shown" ] || { echo "startup: $name window never shown" >&2; cat "$log" >&2; kill "$pid"; exit 1; }
  sleep 3  # idle
  kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  awk -v s="$start" -v e="$shown" -v kb="$kb" 'BEGIN {printf "%.1f %d\n", e - s / 1000, kb}'
}

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

if ldd "$qtFloor" | grep -q -E 'libcurl|libssl|libcrypto|libsodium|libqrencode'; then
  echo "startup: $qtFloor loads more than Qt's libraries" >&2
  exit 1
fi

times=(); rss=(); floorTimes=(); floorRss=(); bareTimes=(); bareRss=(); qtTimes=(); qtRss=()
for i in $(seq 1 "$runs"); do
  data="$scratch/run$i"
  mkdir -p "$data"
  read -r ms kb < <(measure kestrin "$i" "$binary" --data-dir "$data")
  read -r fms fkb < <(measure floor "$i" "$floor")
  read -r bms bkb < <(measure bare "$i" "$bare")
  read -r qms qkb < <(measure qtfloor "$i" "$qtFloor")
  times+=("$ms"); rss+=("$kb"); floorTimes+=("$fms"); floorRss+=("$fkb"); bareTimes+=("$bms"); bareRss+=("$bkb")
  qtTimes+=("$qms"); qtRss+=("$qkb")
  echo "run $i: kestrin $ms ms, $((kb / 1024)) MiB; floor $fms ms, $((fkb / 1024)) MiB; bare window $bms ms, $((bkb / 1024)) MiB;" \
    "floor with Qt alone $qms ms, $((qkb / 1024)) MiB"
done

mt=$(median "${times[@]}"); mr=$(median "${rss[@]}")
mft=$(median "${floorTimes[@]}"); mfr=$(median "${floorRss[@]}")
mbt=$(median "${bareTimes[@]}"); mbr=$(median "${bareRss[@]}")
mqt=$(median "${qtTimes[@]}"); mqr=$(median "${qtRss[@]}")
echo "median: kestrin shown after $mt ms, idle RSS $((mr / 1024)) MiB; floor $mft ms, $((mfr / 1024)) MiB;" \
  "bare window $mbt ms, $((mbr / 1024)) MiB ($runs runs, $build, processors ${cpus})"
awk -v k="$mt" -v f="$mft" -v b="$mbt" -v kr="$mr" -v fr="$mfr" -v br="$mbr" 'BEGIN {
  printf "kestrin against the floor: %.2fx the time, %+.1f MiB; against the bare window: %.2fx, %+.1f MiB\n",
    k / f, (kr - fr) / 1024, k / b, (kr - br) / 1024 }'
awk -v k="$mt" -v f="$mft" -v q="$mqt" -v kr="$mr" -v fr="$mfr" -v qr="$mqr" 'BEGIN {
  printf "the floor with Qt alone: %.1f ms, %d MiB; kestrin against it: %.2fx the time, %+.1f MiB, of which loading kestrin'"'"'s libraries %+.1f ms, %+.1f MiB\n",
    q, qr / 1024, k / q, (kr - qr) / 1024, f - q, (fr - qr) / 1024 }'

# Where the time goes: each step's length (from the previous step's end;
# "main" from the process start), median over the runs, for kestrin and the
# floor (whose steps are main, qapplication, widgets, show and shown).
steps() {
  local who=$1 label=$2 step at prev line
  local -A lengths=()
  for i in $(seq 1 "$runs"); do
    log="$scratch/log-$who-$i"
    prev=$(awk '{printf "%.3f", $2 / 1000}' "$log.start")
    for step in main qapplication font app skin widgets start show shown; do
      if [ "$step" = shown ]; then at=$(awk '/kestrin-shown-at-ms/ {print $2}' "$log")
      else at=$(awk -v s="$step" '$1 == "kestrin-phase" && $2 == s {print $3}' "$log"); fi
      [ -n "$at" ] || continue
      lengths[$step]="${lengths[$step]:-} $(awk -v a="$at" -v p="$prev" 'BEGIN {printf "%.1f", a - p}')"
      prev=$at
    done
  done
  line="$label steps (median ms):"
  for step in main qapplication font app skin widgets start show shown; do
    # shellcheck disable=SC2086
    [ -n "${lengths[$step]:-}" ] && line="$line $step $(median ${lengths[$step]})"
  done
  echo "$line"
}
steps kestrin kestrin
steps floor floor

# The authorization window: opened by the app's probe as its button does, on
# the simulator's page, closed 6 s after the page loaded; kestrin's RSS just
# before it opens, once its page has loaded, and 3 s after it closed, with
# kestrin-auth and the engine's processes beside it while open.
setpriv --pdeathsig TERM "$sim" --listen 127.0.0.1:0 --state-dir "$scratch/sim" >"$scratch/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 1 100); do grep -q listening "$scratch/sim.log" && break; sleep 0.05; done
config="$scratch/sim/config.ini"
[ -f "$config" ] || { echo "startup: kestrin-sim did not start" >&2; cat "$scratch/sim.log" >&2; exit 1; }
descendants() { local p; for p in $(pgrep -P "$1"); do echo "$p"; descendants "$p"; done; }
kib() { local v; v=$(awk -v key="$1:" '$1 == key {print $2; exit}' "$2" 2>/dev/null); echo "${v:-0}"; }
authRuns=${STARTUP_AUTH_RUNS:-$(( runs < 3 ? runs : 3 ))}
for i in $(seq 1 "$authRuns"); do
  log="$scratch/log-auth-$i"
  mkdir -p "$scratch/auth$i"
  KESTRIN_STARTUP_PROBE=auth "$binary" --data-dir "$scratch/auth$i" --config "$config" 2>"$log" &
  pid=$!
  for _ in $(seq 1 600); do grep -q kestrin-shown-at-ms "$log" && break; sleep 0.05; done
  sleep 0.9  # the probe opens the window 1 s after the main window shows
  before=$(kib VmRSS "/proc/$pid/status")
  for _ in $(seq 1 600); do grep -q kestrin-auth-loaded "$log" && break; sleep 0.05; done
  sleep 1
  with=$(kib VmRSS "/proc/$pid/status")
  own=$(awk '/^Cpus_allowed_list:/ {print $2}' "/proc/$pid/status")
  authKb=$(kib VmRSS "/proc/$(pgrep -P "$pid" | head -1)/status")
  loadMs=$(awk '/kestrin-auth-loaded/ {print $4}' "$log")
  helpers=0; hkb=0; hpss=0; masks=
  for h in $(descendants "$pid"); do
    helpers=$((helpers + 1))
    hkb=$((hkb + $(kib VmRSS "/proc/$h/status")))
    hpss=$((hpss + $(kib Pss "/proc/$h/smaps_rollup")))
    masks="$masks $(awk '/^Cpus_allowed_list:/ {print $2}' "/proc/$h/status" 2>/dev/null)"
  done
  for _ in $(seq 1 600); do grep -q kestrin-auth-closed "$log" && break; sleep 0.05; done
  grep -q kestrin-auth-closed "$log" || { echo "startup: the authorization window never closed" >&2; tail "$log" >&2; kill "$pid"; exit 1; }
  sleep 3
  after=$(kib VmRSS "/proc/$pid/status")
  left=$(descendants "$pid" | wc -l)
  engine=$(grep -c -i webengine "/proc/$pid/maps" || true)
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  echo "auth run $i: kestrin RSS $((before / 1024)) MiB before, $((with / 1024)) MiB with, $((after / 1024)) MiB after" \
    "the window; its page loaded ${loadMs} ms after the click; while open kestrin-auth $((authKb / 1024)) MiB, with its" \
    "$((helpers - 1)) engine processes RSS $((hkb / 1024)) MiB (PSS $((hpss / 1024)));" \
    "after: $left processes left, $engine engine mappings in kestrin; processors: kestrin $own, kestrin-auth and engine$masks"
done
