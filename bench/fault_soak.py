#!/usr/bin/env python3
"""Fault soak of `kestrinctl bot run` against kestrin-sim (run it through fault_soak.sh).

For MINUTES the simulator injects random faults (delays, 5xx, garbage, cut
bodies, dropped connections, session loss) into every request the bot makes,
while friends send "第N条：菜单" and "红包<order>" claims. A bot run that ends
with exit 1 (session lost) is started again and logs in through the
simulator's auto-login. Then the faults stop and one more chat per friend must
be answered. Every password the bot sent (its sends are read from the
simulator's journal, faulted ones included) must stand in dingdan.ini.
Every login gives the friends new user names: replies are matched to chats
through the names of the current login (/_sim/contacts), and a reply to a name
of an earlier login that the simulator refused counts as not answered.

Standard library only. Exit 0 when nothing crashed or hung, no ledger entry
was lost and every chat after the faults was answered; 1 otherwise.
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
import threading
import time

MONITORING = "——启动监控成功"
LOST = "——微信已经掉线，请重新登陆！！"
PASSWORD = re.compile(r"获取密码:([0-9A-Z]{10})")
FRIENDS = 16
REPLY_TIMEOUT = 120      # s: a chat with no answer by then counts as unanswered
RSS_WARMUP = 60  # seconds of monitoring before the RSS start reading
QUIET_HANG = 90          # s without any request from a live bot: hung
LOGIN_NUDGE = 30         # s logging in: scan and confirm by hand (a faulted QR fetch never starts the auto-login)
LOGIN_STALL = 90         # s logging in: the person restarts the program (a login whose jslogin or ticket page
                         # failed is polled forever, and no new QR code is fetched)


def log(text):
    print("[%s] %s" % (time.strftime("%H:%M:%S"), text), flush=True)


class Sim:
    """Control calls to kestrin-sim; they are never faulted."""

    def __init__(self, port, ca):
        self.port = port
        self.context = ssl.create_default_context(cafile=ca)
        self.lock = threading.Lock()

    def call(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body, ensure_ascii=False).encode("utf-8")
        headers = {"Content-Type": "application/json"} if data is not None else {}
        with self.lock:
            conn = http.client.HTTPSConnection("127.0.0.1", self.port, context=self.context, timeout=timeout)
            try:
                conn.request(method, path, body=data, headers=headers)
                response = conn.getresponse()
                return response.status, response.read()
            finally:
                conn.close()

    def control(self, name, body=None):
        status, payload = self.call("POST", "/_sim/" + name, body if body is not None else {})
        if status != 200:
            raise RuntimeError("/_sim/%s answered %d: %s" % (name, status, payload[:300]))
        return json.loads(payload or b"{}")

    def journal(self, since):
        status, payload = self.call("GET", "/_sim/journal?since=%d" % since)
        if status != 200:
            raise RuntimeError("journal: HTTP %d" % status)
        return [json.loads(line) for line in payload.decode("utf-8").splitlines() if line.strip()]

    def contacts(self):
        """User name -> nickname, as the current login hands them out."""
        return {c["UserName"]: c["NickName"] for c in self.control("contacts")["contacts"]}

    def fault_stats(self):
        return json.loads(self.call("GET", "/_sim/fault")[1])


def rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def die_with_parent():
    """Run in the child before exec: a soak killed from outside takes its simulator along."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


class Bot:
    """One `kestrinctl bot run`; its JSON lines go to a file read as it grows."""

    def __init__(self, args, env, index, scratch):
        self.path = os.path.join(scratch, "bot-%02d.jsonl" % index)
        self.err = os.path.join(scratch, "bot-%02d.err" % index)
        with open(self.path, "wb") as out, open(self.err, "wb") as err:
            self.process = subprocess.Popen(args, stdout=out, stderr=err, stdin=subprocess.DEVNULL, env=env)
        self.started = time.time()
        self.offset = 0
        self.monitoring_at = None
        self.lost_lines = 0
        self.rss = []  # (t, KiB) while monitoring

    def read(self):
        with open(self.path, "rb") as f:
            f.seek(self.offset)
            chunk = f.read()
        end = chunk.rfind(b"\n") + 1
        self.offset += end
        for raw in chunk[:end].splitlines():
            try:
                line = json.loads(raw)
            except ValueError:
                continue
            if isinstance(line, dict) and line.get("event") == "log":
                if line.get("message") == MONITORING and self.monitoring_at is None:
                    self.monitoring_at = time.time()
                elif line.get("message") == LOST:
                    self.lost_lines += 1

    def sample_rss(self):
        value = rss_kib(self.process.pid)
        if value is not None and self.monitoring_at is not None:
            self.rss.append((time.time(), value))


class Soak:
    def __init__(self, opts):
        self.opts = opts
        self.scratch = tempfile.mkdtemp(prefix="kestrin-soak-")
        self.data = os.path.join(self.scratch, "data")
        self.env = dict(os.environ, KESTRIN_KEY_FILE=os.path.join(self.scratch, "seal.key"))
        self.sim_process = None
        self.sim = None
        self.config = None
        # chats
        self.friend_nicks = []
        self.names = {}                # user name -> nickname, as the current login hands them out
        self.earlier_names = {}        # the same for earlier logins (every login gives new names)
        self.names_stale = False       # a login came since names was read
        self.outstanding = {}          # user name -> (kind, text, t, order)
        self.orders = []               # order numbers not yet claimed
        self.claimed = {}              # order -> password seen
        self.counts = {"injected": 0, "answered": 0, "unanswered": 0, "faultedReplies": 0,
                       "strayReplies": 0, "staleReplies": 0, "claims": 0, "claimsAnswered": 0}
        self.after = {"injected": 0, "answered": 0}
        self.phase = "faults"
        self.issued = {}               # password -> order (every password the bot sent)
        self.journal_at = 0
        self.last_request = time.time()
        self.sequence = 0
        # processes
        self.bots = []
        self.crashes = []
        self.hangs = []
        self.session_exits = 0
        self.manual_logins = 0
        self.login_stalls = 0

    # --- set-up -------------------------------------------------------------------------------
    def start_sim(self):
        state = os.path.join(self.scratch, "sim")
        self.sim_log = open(os.path.join(self.scratch, "sim.err"), "wb")
        self.sim_process = subprocess.Popen(
            [self.opts.sim, "--listen", "127.0.0.1:0", "--state-dir", state, "--auto-login", "0.2",
             "--long-poll", "2"], stdout=subprocess.PIPE, stderr=self.sim_log, stdin=subprocess.DEVNULL,
            preexec_fn=die_with_parent)
        line = self.sim_process.stdout.readline().decode()
        match = re.search(r":(\d+)\s*$", line)
        if not match:
            raise RuntimeError("kestrin-sim did not start: %r" % line)
        self.sim = Sim(int(match.group(1)), os.path.join(state, "ca.pem"))
        self.config = os.path.join(state, "config.ini")
        # The bot's resilience is measured, not the account's sending pace: neither side limits it,
        # so the figures stay comparable with runs made before the pace existed.
        with open(self.config, "a", encoding="utf-8") as config:
            config.write("WeChatSendsPerMinute=1000000\nWeChatSendBurst=1000000\n")

        self.friend_nicks = ["Soak好友%02d" % i for i in range(FRIENDS)]
        self.names = {"@%032x" % (0x50a4 * 1000 + i): nick for i, nick in enumerate(self.friend_nicks)}
        contacts = [{"UserName": user, "NickName": nick, "Sex": 1} for user, nick in self.names.items()]
        contacts.append({"IsGroup": True, "NickName": "拼多多优惠3群"})
        orders = ["260101-%012d" % (880000000000 + i) for i in range(self.opts.orders)]
        self.sim.control("config", {
            "contacts": contacts,
            "sendsPerMinuteLimit": 0, "banSendsPerMinute": 0,
            "openPlatform": {"orders": [{"order_sn": sn, "p_id": "8526789_60000001", "order_status_desc": "已结算",
                                         "order_amount": 9900, "promotion_amount": 500, "goods_id": 21468300001,
                                         "goods_name": "测试商品", "order_status": 5} for sn in orders]}})
        self.orders = list(orders)

        code = self.sim.control("auth-code")["code"]
        os.makedirs(self.data, exist_ok=True)
        result = subprocess.run(self.ctl_args("auth", "code", code), env=self.env, capture_output=True, timeout=120)
        if result.returncode != 0:
            raise RuntimeError("kestrinctl auth code failed: %s" % result.stderr.decode(errors="replace"))

    def ctl_args(self, *rest):
        return [self.opts.ctl, "--data-dir", self.data, "--config", self.config] + list(rest)

    def start_bot(self):
        extra = ["--relogin", "--relogin-timeout", "120"] if self.opts.relogin else []
        bot = Bot(self.ctl_args("bot", "run", "--set", "friendGuideCheck=1", *extra), self.env, len(self.bots),
                  self.scratch)
        self.bots.append(bot)
        log("bot run #%d started (pid %d)" % (len(self.bots) - 1, bot.process.pid))
        return bot

    # --- chats --------------------------------------------------------------------------------
    def inject(self):
        free = [n for n in self.friend_nicks if n not in self.outstanding]
        if not free:
            return False
        nick = free[self.sequence % len(free)]
        self.sequence += 1
        order = None
        if self.sequence % 5 == 0 and self.orders:
            order = self.orders.pop(0)
            text, kind = "红包" + order, "claim"
            self.counts["claims"] += 1 if self.phase == "faults" else 0
        else:
            text, kind = "第%d条：菜单" % self.sequence, "menu"
        self.sim.control("message", {"from": nick, "content": text})
        self.outstanding[nick] = (kind, text, time.time(), order)
        if self.phase == "faults":
            self.counts["injected"] += 1
        else:
            self.after["injected"] += 1
        return True

    def resolve(self, nick, answered):
        kind, text, t, order = self.outstanding.pop(nick)
        after = self.phase != "faults" and t >= self.faults_off_at
        if answered:
            if after:
                self.after["answered"] += 1
            else:
                self.counts["answered"] += 1
                self.counts["claimsAnswered"] += kind == "claim"
        elif not after:
            self.counts["unanswered"] += 1
        if order is not None and order not in self.claimed:
            self.orders.append(order)  # not claimed yet: it may be claimed again later

    def read_journal(self):
        entries = self.sim.journal(self.journal_at)
        self.journal_at += len(entries)
        if entries:
            self.last_request = time.time()
        for e in entries:
            path = e.get("path", "").split("?")[0]
            if path.endswith("/webwxnewloginpage"):
                self.names_stale = True  # a login gives every contact a new user name
            if e.get("method") != "POST" or not path.endswith("/webwxsendmsg"):
                continue
            try:
                msg = json.loads(e["body"])["Msg"]
                to, content = msg["ToUserName"], msg["Content"]
            except (ValueError, KeyError, TypeError):
                continue
            password = PASSWORD.search(content)
            order = re.search(r"订单(\S+?)绑定成功", content)
            if password:
                self.issued[password.group(1)] = order.group(1) if order else ""
                if order:
                    self.claimed[order.group(1)] = password.group(1)
            if self.names_stale:
                self.refresh_names()
            nick = self.names.get(to)
            if nick is None:
                self.refresh_names()
                nick = self.names.get(to)
            stale = False
            if nick is None and to in self.earlier_names:
                # A name of an earlier login: the simulator refused it unless it was served
                # before the login that replaced it.
                nick = self.earlier_names[to]
                stale = not self.accepted(msg.get("ClientMsgId"))
            if nick is None or nick not in self.outstanding:
                self.counts["strayReplies"] += 1
                continue
            delivered = e.get("fault") in (None, "delay") and not stale
            if stale:
                self.counts["staleReplies"] += 1
            elif not delivered:
                self.counts["faultedReplies"] += 1
            self.resolve(nick, delivered)

    def refresh_names(self):
        self.names_stale = False
        current = {user: nick for user, nick in self.sim.contacts().items() if nick in self.friend_nicks}
        if current != self.names:
            self.earlier_names.update(self.names)
            self.names = current

    def accepted(self, client_msg_id):
        sends = self.sim.control("sends")["sends"]
        return str(client_msg_id) in {s["clientMsgId"] for s in sends}

    def expire(self):
        now = time.time()
        for nick, (kind, text, t, order) in list(self.outstanding.items()):
            if now - t > REPLY_TIMEOUT:
                self.resolve(nick, False)

    # --- the run ------------------------------------------------------------------------------
    def watch_bot(self, bot):
        """One step of watching the current bot; returns the bot to watch next."""
        bot.read()
        code = bot.process.poll()
        if code is not None:
            bot.read()
            if code == 1 and (bot.lost_lines == 1 or (self.opts.relogin and bot.lost_lines >= 1)):
                self.session_exits += 1
                log("bot run #%d lost its session (exit 1): starting again" % (len(self.bots) - 1))
            else:
                self.crashes.append((len(self.bots) - 1, code))
                log("CRASH: bot run #%d ended with %s; stderr in %s" % (len(self.bots) - 1, code, bot.err))
            return self.start_bot()
        now = time.time()
        if bot.monitoring_at is None:
            since = now - bot.started
            if since > LOGIN_NUDGE and not getattr(bot, "nudged", False):
                bot.nudged = True
                try:
                    self.sim.control("scan")
                    time.sleep(1.2)
                    self.sim.control("confirm")
                    self.manual_logins += 1
                except RuntimeError:
                    pass  # no QR code waiting: the login never got one
            if since > LOGIN_STALL:
                self.login_stalls += 1
                log("bot run #%d still logging in after %d s: stopping it and starting again"
                    % (len(self.bots) - 1, since))
                bot.process.send_signal(signal.SIGTERM)
                try:
                    bot.process.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    return self.hung(bot, "SIGTERM not obeyed in 20 s while logging in")
                return self.start_bot()
        elif now - self.last_request > QUIET_HANG:
            return self.hung(bot, "no request for %d s" % (now - self.last_request))
        return bot

    def hung(self, bot, why):
        index = len(self.bots) - 1
        stacks = os.path.join(self.scratch, "hang-%02d.txt" % index)
        with open(stacks, "wb") as out:
            subprocess.run(["gdb", "-p", str(bot.process.pid), "-batch", "-ex", "thread apply all bt"],
                           stdout=out, stderr=subprocess.STDOUT, timeout=120)
        self.hangs.append((index, why))
        log("HANG: bot run #%d: %s; threads in %s" % (index, why, stacks))
        bot.process.kill()
        bot.process.wait()
        self.last_request = time.time()
        return self.start_bot()

    def run(self):
        self.start_sim()
        log("kestrin-sim on port %d, scratch %s" % (self.sim.port, self.scratch))
        bot = self.start_bot()
        # Faults start once the first run is monitoring, so that the start figures are clean.
        while bot.monitoring_at is None:
            bot = self.watch_bot(bot)
            time.sleep(0.5)
        self.sim.control("fault", {"random": {"rate": self.opts.rate, "sessionLoss": self.opts.session_loss,
                                              "seed": self.opts.seed, "delayMs": [50, 3000]}})
        log("faults on: rate %.3f, session loss %.4f, seed %d" % (self.opts.rate, self.opts.session_loss,
                                                                  self.opts.seed))
        self.faults_off_at = float("inf")
        end = time.time() + self.opts.minutes * 60
        next_inject = time.time()
        next_sample = time.time()
        while time.time() < end:
            bot = self.watch_bot(bot)
            self.read_journal()
            self.expire()
            now = time.time()
            if now >= next_inject:
                self.inject()
                next_inject = now + self.opts.interval
            if now >= next_sample:
                bot.sample_rss()
                next_sample = now + 5
            time.sleep(0.1)

        self.sim.control("fault", {"clear": True})
        self.faults_off_at = time.time()
        self.phase = "drain"
        log("faults off; waiting for the bot to settle")
        settle_until = time.time() + REPLY_TIMEOUT + 30
        while time.time() < settle_until and (bot.monitoring_at is None or self.outstanding):
            bot = self.watch_bot(bot)
            self.read_journal()
            self.expire()
            time.sleep(0.2)

        self.phase = "after"
        log("one more chat per friend, no faults")
        while self.after["injected"] < FRIENDS + 4:
            if not self.inject():
                break
        final_until = time.time() + REPLY_TIMEOUT
        while time.time() < final_until and self.outstanding:
            bot = self.watch_bot(bot)
            self.read_journal()
            time.sleep(0.2)
        self.expire_all()
        bot.sample_rss()

        bot.process.send_signal(signal.SIGTERM)
        try:
            code = bot.process.wait(timeout=20)
            if code != 0:
                self.crashes.append((len(self.bots) - 1, code))
        except subprocess.TimeoutExpired:
            self.hung(bot, "SIGTERM not obeyed in 20 s")
            self.bots[-1].process.kill()
        self.read_journal()
        return self.report()

    def expire_all(self):
        for nick in list(self.outstanding):
            self.resolve(nick, False)

    # --- figures ------------------------------------------------------------------------------
    def ledger(self):
        path = os.path.join(self.data, "dingdan.ini")
        try:
            text = open(path, "rb").read().decode("gb18030")
        except OSError:
            return {}, []
        sections, current, problems = {}, None, []
        for raw in text.splitlines():
            line = raw.strip()
            if not line:
                continue
            if line.startswith("[") and line.endswith("]"):
                current = line[1:-1].upper()
                sections[current] = {}
            elif "=" in line and current is not None:
                key, value = line.split("=", 1)
                sections[current][key] = value
            else:
                problems.append(line)
        for name, keys in sections.items():
            if sorted(keys) != ["c", "d", "m"]:
                problems.append("[%s] has keys %s" % (name, sorted(keys)))
        return sections, problems

    def report(self):
        sections, problems = self.ledger()
        lost = [p for p, order in self.issued.items() if p not in sections or sections[p].get("d") != order]
        orders = [keys.get("d") for keys in sections.values()]
        twice = len(orders) - len(set(orders))
        stats = self.sim.fault_stats()
        runs = [b for b in self.bots if b.rss]
        longest = max(runs, key=lambda b: b.rss[-1][0] - b.rss[0][0]) if runs else None
        with open(os.path.join(self.scratch, "journal.jsonl"), "w", encoding="utf-8") as out:
            for entry in self.sim.journal(0):
                out.write(json.dumps(entry, ensure_ascii=False) + "\n")
        self.sim_process.send_signal(signal.SIGTERM)
        self.sim_process.wait(timeout=20)

        print()
        print("fault soak: %.1f min of faults, %s, %s" % (self.opts.minutes, self.opts.ctl, self.scratch))
        print("faults injected: %d of %d requests %s" % (stats["total"], stats["requests"],
                                                          json.dumps(stats["injected"], sort_keys=True)))
        print("bot runs: %d (session losses %d, logins stalled and restarted %d, hand scans %d)"
              % (len(self.bots), self.session_exits, self.login_stalls, self.manual_logins))
        if self.opts.relogin:
            print("re-logins inside a run (--relogin): %d" % sum(max(0, b.lost_lines - 1 if b.process.returncode == 1
                                                                     else b.lost_lines) for b in self.bots))
        print("chats during faults: injected %d, answered %d, unanswered %d (replies that met a fault %d), "
              "claims %d answered %d" % (self.counts["injected"], self.counts["answered"], self.counts["unanswered"],
                                         self.counts["faultedReplies"], self.counts["claims"],
                                         self.counts["claimsAnswered"]))
        print("chats after faults: injected %d, answered %d" % (self.after["injected"], self.after["answered"]))
        print("stray replies (to no waiting chat): %d; replies to a user name of an earlier login: %d"
              % (self.counts["strayReplies"], self.counts["staleReplies"]))
        print("crashes: %d %s" % (len(self.crashes), self.crashes or ""))
        print("hangs: %d %s" % (len(self.hangs), self.hangs or ""))
        print("ledger: issued %d, in dingdan.ini %d entries, lost %d, orders claimed twice %d, bad lines %d"
              % (len(self.issued), len(sections), len(lost), twice, len(problems)))
        if longest:
            # Caches, TLS sessions and the seen-message window fill during the
            # first minute; "flat" is judged from there on.
            warm = next((v for t, v in longest.rss if t - longest.rss[0][0] >= RSS_WARMUP), None)
            print("RSS of the longest run (#%d, %.0f s): first sample %d KiB, after %d s %s KiB, end %d KiB"
                  % (self.bots.index(longest), longest.rss[-1][0] - longest.rss[0][0], longest.rss[0][1],
                     RSS_WARMUP, warm if warm is not None else "(run too short)", longest.rss[-1][1]))
            first, last = runs[0], runs[-1]
            print("RSS first run start %d KiB, last run end %d KiB" % (first.rss[0][1], last.rss[-1][1]))
        ok = (not self.crashes and not self.hangs and not lost and not problems and not twice
              and self.after["answered"] == self.after["injected"] > 0)
        print("soak: %s" % ("PASS" if ok else "FAIL"))
        return 0 if ok else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--ctl", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--rate", type=float, default=0.1, help="share of requests faulted")
    parser.add_argument("--session-loss", type=float, default=0.002, help="share of requests that end the session")
    parser.add_argument("--seed", type=int, default=20261214)
    parser.add_argument("--interval", type=float, default=0.5, help="seconds between chats")
    parser.add_argument("--orders", type=int, default=400)
    parser.add_argument("--relogin", action="store_true", help="bot run --relogin: the run logs in again itself")
    opts = parser.parse_args()
    soak = Soak(opts)
    try:
        return soak.run()
    finally:
        for bot in soak.bots:
            if bot.process.poll() is None:
                bot.process.kill()
        if soak.sim_process and soak.sim_process.poll() is None:
            soak.sim_process.kill()


if __name__ == "__main__":
    sys.exit(main())
