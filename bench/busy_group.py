#!/usr/bin/env python3
"""A busy group at the real pace (run it through busy_group.sh; not run in CI).

TEXTS texts arrive at one guide group over SECONDS seconds while `kestrinctl bot
run` answers each with a Turing reply of its own ("答#N#" for "聊天#N#"); halfway a
friend asks for the menu. The bot keeps its default pace (WeChatSendsPerMinute
30, WeChatSendBurst 10, unless --pace/--burst say otherwise) and kestrin-sim its
default limits (Ret 1205 past 60 sends in a minute, a ban past 300). The run
ends when every text is answered or the reply time-out passes.

Prints: replies and their order, the friend's wait, the most sends in any 60 s,
how much tighter than the bucket any run of sends came, 1205 answers and the
ban, the bot's log lines about refusals and failed replies, its CPU per reply
and RSS. Exit 0 when every text was answered in order, never faster than the
bucket (with JITTER_MS of slack), with no 1205 and no ban.

Standard library only.
"""
import argparse
import ctypes
import http.client
import json
import os
import re
import signal
import ssl
import subprocess
import sys
import tempfile
import time

MONITORING = "——启动监控成功"
JITTER_MS = 250


def log(text):
    print("[%s] %s" % (time.strftime("%H:%M:%S"), text), flush=True)


def die_with_parent():
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


class Sim:
    def __init__(self, port, ca):
        self.port = port
        self.context = ssl.create_default_context(cafile=ca)

    def control(self, name, body=None):
        conn = http.client.HTTPSConnection("127.0.0.1", self.port, context=self.context, timeout=30)
        try:
            data = json.dumps(body if body is not None else {}, ensure_ascii=False).encode("utf-8")
            conn.request("POST", "/_sim/" + name, body=data, headers={"Content-Type": "application/json"})
            response = conn.getresponse()
            payload = response.read()
            if response.status != 200:
                raise RuntimeError("/_sim/%s answered %d: %s" % (name, response.status, payload[:300]))
            return json.loads(payload or b"{}")
        finally:
            conn.close()


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--ctl", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--texts", type=int, default=300)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--pace", type=float, help="WeChatSendsPerMinute (default: the bot's own default)")
    parser.add_argument("--burst", type=int, help="WeChatSendBurst (default: the bot's own default)")
    opts = parser.parse_args()
    pace = opts.pace or 30.0
    burst = opts.burst or 10

    scratch = tempfile.mkdtemp(prefix="kestrin-busy-")
    state = os.path.join(scratch, "sim")
    sim_err = open(os.path.join(scratch, "sim.err"), "wb")
    sim_process = subprocess.Popen([opts.sim, "--listen", "127.0.0.1:0", "--state-dir", state, "--auto-login", "0.2",
                                    "--long-poll", "2"], stdout=subprocess.PIPE, stderr=sim_err,
                                   stdin=subprocess.DEVNULL, preexec_fn=die_with_parent)
    match = re.search(r":(\d+)\s*$", sim_process.stdout.readline().decode())
    if not match:
        raise SystemExit("kestrin-sim did not start")
    sim = Sim(int(match.group(1)), os.path.join(state, "ca.pem"))
    config = os.path.join(state, "config.ini")
    with open(config, "a", encoding="utf-8") as f:
        if opts.pace:
            f.write("WeChatSendsPerMinute=%g\n" % opts.pace)
        if opts.burst:
            f.write("WeChatSendBurst=%d\n" % opts.burst)
    tags = ["#%d#" % n for n in range(1, opts.texts + 1)]
    sim.control("config", {
        "contacts": [{"UserName": "@friend1", "NickName": "阿强"},
                     {"IsGroup": True, "UserName": "@@busy1", "NickName": "忙群"}],
        "turing": {"replies": [{"contains": t, "text": "答" + t} for t in tags]},
        "sendsPerMinuteLimit": 60, "banSendsPerMinute": 300})

    env = dict(os.environ, HOME=os.path.join(scratch, "home"), XDG_CONFIG_HOME=os.path.join(scratch, "config"),
               XDG_DATA_HOME=os.path.join(scratch, "share"), KESTRIN_KEY_FILE=os.path.join(scratch, "seal.key"))
    bot_out = os.path.join(scratch, "bot.jsonl")
    with open(bot_out, "wb") as out, open(os.path.join(scratch, "bot.err"), "wb") as err:
        bot = subprocess.Popen([opts.ctl, "--data-dir", os.path.join(scratch, "data"), "--config", config, "bot", "run",
                                "--set", "friendGuideCheck=1", "--set", "enableTuringCheck=1",
                                "--set", "turingKeyEdit=0123456789abcdef0123456789abcdef",
                                "--set", "menuTextEdit=欢迎光临", "--guide-group", "忙群"],
                               stdout=out, stderr=err, stdin=subprocess.DEVNULL, env=env, preexec_fn=die_with_parent)
    deadline = time.time() + 60
    while MONITORING not in open(bot_out, encoding="utf-8", errors="replace").read():
        if time.time() > deadline or bot.poll() is not None:
            raise SystemExit("bot run did not start monitoring; see %s" % scratch)
        time.sleep(0.2)
    log("monitoring; pace %g a minute, burst %d; %d texts over %g s; scratch %s"
        % (pace, burst, opts.texts, opts.seconds, scratch))
    time.sleep(1)
    cpu0, start = cpu_seconds(bot.pid), time.time()
    peak_rss = rss_kib(bot.pid)

    friend_sent = None
    for n, tag in enumerate(tags):
        due = start + n * opts.seconds / opts.texts
        time.sleep(max(0.0, due - time.time()))
        sim.control("message", {"from": "@@busy1", "sender": "@m%d" % (n % 7), "content": "聊天" + tag})
        if friend_sent is None and n >= opts.texts // 2:
            sim.control("message", {"from": "@friend1", "content": "菜单"})
            friend_sent = time.time()
    injected = time.time()
    log("%d texts in %.1f s" % (opts.texts, injected - start))

    expected = opts.texts + 1
    timeout = injected + (expected - burst) * 60.0 / pace + 120
    report = {"sends": []}
    last_note = 0
    while time.time() < timeout:
        report = sim.control("sends")
        if len(report["sends"]) >= expected or report.get("banned") or bot.poll() is not None:
            break
        peak_rss = max(peak_rss, rss_kib(bot.pid))
        if time.time() - last_note > 60:
            last_note = time.time()
            log("%d of %d replies so far" % (len(report["sends"]), expected))
        time.sleep(1)
    cpu = cpu_seconds(bot.pid) - cpu0 if bot.poll() is None else float("nan")
    peak_rss = max(peak_rss, rss_kib(bot.pid)) if bot.poll() is None else peak_rss
    bot.send_signal(signal.SIGTERM)
    try:
        bot.wait(timeout=20)
    except subprocess.TimeoutExpired:
        bot.kill()
    sim_process.terminate()

    sends = report["sends"]
    times = [s["time"] for s in sends]
    group = [s["content"] for s in sends if s["to"] == "@@busy1"]
    friend = [s for s in sends if s["to"] == "@friend1"]
    in_order = group == ["答" + t for t in tags]
    interval = 60000.0 / pace
    worst = max([(j - i - burst + 1) * interval - (times[j] - times[i])
                 for i in range(len(times)) for j in range(i + burst, len(times))] or [float("-inf")])
    most = 0
    first = 0
    for last in range(len(times)):
        while times[last] - times[first] >= 60000:
            first += 1
        most = max(most, last - first + 1)
    lines = []
    for raw in open(bot_out, encoding="utf-8", errors="replace"):
        try:
            line = json.loads(raw)
        except ValueError:
            continue
        if line.get("event") == "log" and ("发送过于频繁" in line.get("message", "") or "失败" in line.get("message", "")):
            lines.append(line["message"])

    print("replies:            %d of %d texts to the group, %s; friend %s" % (
        len(group), opts.texts, "in order" if in_order else "NOT in order",
        "answered %.1f s after asking" % (friend[0]["time"] / 1000.0 - friend_sent) if friend and friend_sent
        else "NOT answered"))
    if times:
        print("sending:            %.1f s from first to last reply (the bucket needs %.1f s)" % (
            (times[-1] - times[0]) / 1000.0, (len(times) - burst) * interval / 1000.0))
    print("most in any 60 s:   %d (pace + burst: %d; server refuses past %d, bans past %d)" % (
        most, int(pace) + burst, 60, 300))
    print("tightest vs bucket: %.0f ms (a positive figure: sends came that much closer than the bucket allows)" % worst)
    print("server:             %d answered 1205, %s" % (report.get("tooFrequent", 0),
                                                        "BANNED" if report.get("banned") else "not banned"))
    print("bot log:            %s" % ("; ".join(sorted(set(lines))) if lines else "no refusal, no failed reply"))
    print("bot CPU:            %.2f s over the run, %.2f ms per reply; peak RSS %d KiB" % (
        cpu, 1000 * cpu / max(len(sends), 1), peak_rss))
    ok = (len(group) == opts.texts and in_order and friend and worst <= JITTER_MS
          and report.get("tooFrequent", 0) == 0 and not report.get("banned"))
    print("PASS" if ok else "FAIL")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
