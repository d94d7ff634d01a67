#!/usr/bin/env bash
# The chat bot against itchat on the same load in one run: each gets its own
# kestrin-sim with the same contacts (a 20- and a 500-member group) and the
# same N injected texts; prints CPU per text, inject->reply p50/p99, peak and
# steady RSS for both. Kestrin's replies are paired with texts by chat
# (bench/chat_latency.py); itchat answers in arrival order, where its driver's
# pairing gives the same.
#
#   bench/bot_vs_itchat.sh N        (release build in build/release)
#
# Environment: RATE (texts/s, default 20), MIX (mixed|private|small|big),
# TEXT (default '第%d条：菜单', answered by both without other services),
# BUILD (default build/release), ITCHAT_BENCH (the itchat bench folder,
# default ../shared/bench/itchat), SKIP_ITCHAT=1 to run Kestrin alone,
# BOT_PREFIX (a command put before kestrinctl, e.g. "taskset -c 0").
set -euo pipefail

N=${1:?usage: bot_vs_itchat.sh N}
RATE=${RATE:-20}
MIX=${MIX:-mixed}
TEXT=${TEXT:-第%d条：菜单}
BUILD=${BUILD:-build/release}
ITCHAT_BENCH=${ITCHAT_BENCH:-../shared/bench/itchat}
SIM=$BUILD/sim/kestrin-sim
CTL=$BUILD/src/cli/kestrinctl
[[ -x "$SIM" && -x "$CTL" ]] || { echo "bot_vs_itchat.sh: build kestrin-sim and kestrinctl in $BUILD" >&2; exit 2; }

if [[ "${SKIP_ITCHAT:-0}" != 1 ]]; then
    echo "=== itchat"
    # itchat 1.3.10 logs in the plain web way, which the simulator refuses by default as the
    # service does for most accounts today, and sends as fast as it is asked: its figures are
    # taken with that refusal and the server's send limits off, as Kestrin's below.
    KESTRIN_SIM="$(cd "$(dirname "$0")" && pwd)/sim_with_config.sh" KESTRIN_SIM_BINARY=$(realpath "$SIM") \
        KESTRIN_SIM_CONFIG='{"refusePlainWeb": false, "sendsPerMinuteLimit": 0, "banSendsPerMinute": 0}' \
        RATE=$RATE MIX=$MIX TEXT=$TEXT "$ITCHAT_BENCH/bench.sh" "$N" || echo "(itchat run failed)"
fi

echo "=== kestrinctl bot run"
WORK=$(mktemp -d /tmp/kestrin-bot-bench.XXXXXX)
SIM_PID="" BOT_PID=""
cleanup() {
    [[ -n "$BOT_PID" ]] && kill "$BOT_PID" 2>/dev/null || true
    [[ -n "$SIM_PID" ]] && kill "$SIM_PID" 2>/dev/null || true
    wait 2>/dev/null || true
    if [[ "${KEEP:-0}" == 1 ]]; then echo "work dir: $WORK" >&2; else rm -rf "$WORK"; fi
}
trap cleanup EXIT

mkdir -p "$WORK/state" "$WORK/data" "$WORK/home" "$WORK/config"
setpriv --pdeathsig TERM "$SIM" --listen 127.0.0.1:0 --state-dir "$WORK/state" --auto-login 1 >"$WORK/sim.out" 2>"$WORK/sim.err" &
SIM_PID=$!
for _ in $(seq 100); do grep -q 'listening on' "$WORK/sim.out" 2>/dev/null && break; sleep 0.1; done
URL=$(sed -n 's/^kestrin-sim listening on \(https:[^ ]*\).*/\1/p' "$WORK/sim.out")
[[ -n "$URL" ]] || { echo "bot_vs_itchat.sh: simulator did not start" >&2; exit 1; }
CA=$WORK/state/ca.pem
# The bot's speed is measured, not the account's sending pace: neither side limits it.
printf 'WeChatSendsPerMinute=1000000\nWeChatSendBurst=1000000\n' >>"$WORK/state/config.ini"
curl -sf --cacert "$CA" -X POST -H 'Content-Type: application/json' \
    -d '{"sendsPerMinuteLimit": 0, "banSendsPerMinute": 0}' "$URL/_sim/config" >/dev/null
python3 "$ITCHAT_BENCH/sim_driver.py" contacts --sim "$URL" --ca "$CA" --plan "$WORK/plan.json" >/dev/null

HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/home KESTRIN_KEY_FILE=$WORK/config/seal.key \
    ${BOT_PREFIX:-} "$CTL" --data-dir "$WORK/data" --config "$WORK/state/config.ini" bot run \
    --set friendGuideCheck=1 --set enableTuringCheck=0 \
    --guide-group 拼多多优惠3群 --guide-group 省钱购物群 >"$WORK/bot.out" 2>"$WORK/bot.err" &
BOT_PID=$!
for _ in $(seq 600); do grep -q '启动监控成功' "$WORK/bot.out" 2>/dev/null && break; sleep 0.1; done
grep -q '启动监控成功' "$WORK/bot.out" || { echo "bot run did not start monitoring" >&2; cat "$WORK/bot.err" >&2; exit 1; }
sleep 1

ticks() { awk '{print $14 + $15}' "/proc/$BOT_PID/stat"; }
split_ticks() { awk '{print $14, $15}' "/proc/$BOT_PID/stat"; }
rss() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$BOT_PID/status"; }
HZ=$(getconf CLK_TCK)
journal_count() { curl -s --cacert "$CA" "$URL/_sim/journal?since=0" | wc -l; }
SEQ0=$(journal_count)
CPU0=$(ticks)
SPLIT0=$(split_ticks)
RSS0=$(rss VmRSS)
# The itchat driver's load, each reply paired with the text of its own chat:
# Kestrin answers chats in parallel, so replies to different chats may
# overtake one another.
python3 "$(dirname "$0")/chat_latency.py" --driver "$ITCHAT_BENCH" --sim "$URL" --ca "$CA" --plan "$WORK/plan.json" \
    --count "$N" --rate "$RATE" --mix "$MIX" --text "$TEXT" --timeout $((60 + N / 5)) >"$WORK/latency.json" || true
sleep 1
CPU1=$(ticks)
SPLIT1=$(split_ticks)
read -r U0 S0 <<<"$SPLIT0"; read -r U1 S1 <<<"$SPLIT1"
echo "kestrin CPU split: user $((U1 - U0)) ticks, system $((S1 - S0)) ticks"
# What the bot asked of the server during the load: requests per text by kind,
# and the connections they came on.
curl -s --cacert "$CA" "$URL/_sim/journal?since=$SEQ0" >"$WORK/journal.ndjson" || true
python3 - "$WORK/journal.ndjson" "$N" <<'PY'
import collections, json, sys
kinds, connections = collections.Counter(), set()
for line in open(sys.argv[1], encoding="utf-8"):
    entry = json.loads(line)
    path = entry["path"].split("?")[0]
    if path.startswith("/_sim/"):
        continue
    kinds[path.rsplit("/", 1)[-1]] += 1
    connections.add(entry.get("connection"))
n = int(sys.argv[2])
print("bot requests/text: " + ", ".join("%s %.2f" % (k, c / n) for k, c in kinds.most_common())
      + " (%d connections)" % len(connections))
PY
python3 - "$WORK/latency.json" "$N" "$((CPU1 - CPU0))" "$HZ" "$RSS0" "$(rss VmRSS)" "$(rss VmHWM)" <<'PY'
import json, sys
lat = json.load(open(sys.argv[1])) if open(sys.argv[1]).read().strip() else {}
n, ticks, hz = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
l = lat.get("latency") or {}
print("messages injected: %s, replies: %s, across chats out of order: %s, unpaired: %s"
      % (lat.get("injected"), lat.get("replies"), lat.get("orderMismatches"), lat.get("unpaired")))
print("kestrin CPU:       %.0f us/msg (%.2f s user+sys after login; clock tick %d ms)" % (ticks / hz / n * 1e6, ticks / hz, 1000 // hz))
print("kestrin RSS:       peak %s KiB, steady %s KiB before the load, %s KiB after it" % (sys.argv[7], sys.argv[5], sys.argv[6]))
print("inject->reply:     p50 %s ms, p99 %s ms, max %s ms (paired by chat)" % (l.get("p50Ms"), l.get("p99Ms"), l.get("maxMs")))
k = lat.get("kthPairing") or {}
print("  k-th pairing:    p50 %s ms, p99 %s ms (as the itchat driver pairs)" % (k.get("p50Ms"), k.get("p99Ms")))
for kind, s in (lat.get("byKind") or {}).items():
    if s:
        print("  %-9s n=%-5d p50 %7.1f ms  p99 %7.1f ms" % (kind, s["n"], s["p50Ms"], s["p99Ms"]))
PY
