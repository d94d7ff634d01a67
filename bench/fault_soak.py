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
through the names of the current login (/_sim/contacts).

Beside the bot, `kestrinctl post run` posts a small posting list (pictures and
texts) into the group on the same data directory, and halfway through the
faults the session is dropped once on purpose (without --relogin the bot run
ends and is started again).

Every send is accounted for by its ClientMsgId (every try of one message
carries the same one): the simulator's journal holds each try with the fault
it met, /_sim/sends the ones the server took. Each ClientMsgId ends as
delivered at the first try, delivered by a retry, refused by the server (its
last try reached it and was turned down: the session gone, a name of an earlier
login) or given up (its last try met a fault). A chat is answered when a reply
addressed to it was delivered, at whatever try. The table of ClientMsgIds is
printed at the end and written whole to clientmsgids.tsv in the scratch
directory.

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
SEND_PATHS = ("/webwxsendmsg", "/webwxsendmsgimg")
SERVED = (None, "delay", "session")  # tries that reached the service ("session": after the sessions ended)
POST_GROUP = "拼多多优惠3群"
POST_GOODS = 3           # goods per posting run (the simulator's first goods ids)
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


class Chat:
    """One chat injected, waiting for its reply to be delivered."""

    def __init__(self, nick, kind, text, t, order):
        self.nick, self.kind, self.text, self.t, self.order = nick, kind, text, t, order
        self.ids = []  # ClientMsgIds of the replies addressed to it


class Try:
    """One request of a send, as the journal has it."""

    def __init__(self, entry, msg, sid, stale):
        self.time = entry.get("time", 0)
        self.fault = entry.get("fault")
        self.kind = "image" if entry.get("path", "").split("?")[0].endswith("img") else "text"
        self.to = msg.get("ToUserName", "")
        self.sid = sid
        self.stale = stale  # addressed to a user name of an earlier login
        self.content = msg.get("Content", "") if isinstance(msg.get("Content"), str) else ""


class PostRun:
    """One `kestrinctl post run` beside the bot, on the same data directory and session."""

    def __init__(self, args, env, index, scratch):
        self.index = index
        self.path = os.path.join(scratch, "post-%02d.jsonl" % index)
        self.err = os.path.join(scratch, "post-%02d.err" % index)
        with open(self.path, "wb") as out, open(self.err, "wb") as err:
            self.process = subprocess.Popen(args, stdout=out, stderr=err, stdin=subprocess.DEVNULL, env=env)
        self.started = time.time()

    def lines(self):
        result = []
        with open(self.path, "rb") as f:
            for raw in f.read().splitlines():
                try:
                    line = json.loads(raw)
                except ValueError:
                    continue
                if isinstance(line, dict):
                    result.append(line)
        return result

    def stderr(self):
        with open(self.err, "rb") as f:
            return f.read().decode("utf-8", errors="replace").strip()


def session_id(entry):
    for header in entry.get("headers", []):
        if header.get("name", "").lower() == "cookie":
            match = re.search(r"(?:^|;\s*)wxsid=([^;]*)", header.get("value", ""))
            if match:
                return match.group(1)
    return ""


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
        self.outstanding = {}          # nickname -> Chat
        self.orders = []               # order numbers not yet claimed
        self.claimed = {}              # order -> password seen
        self.counts = {"injected": 0, "answered": 0, "answeredByRetry": 0, "unanswered": 0,
                       "unansweredRefused": 0, "unansweredGivenUp": 0, "unansweredNoReply": 0,
                       "strayReplies": 0, "staleReplies": 0, "claims": 0, "claimsAnswered": 0}
        # sends, by ClientMsgId
        self.tries = {}                # ClientMsgId -> [Try] in journal order
        self.chat_of = {}              # ClientMsgId -> the Chat its reply answers
        self.accepted = {}             # ClientMsgId -> Unix ms the service took it (/_sim/sends)
        self.sends_polled = 0
        self.session_ends = []         # Unix ms of every end of the sessions (random loss, the planned drop)
        self.sid_seen = {}             # wxsid -> Unix ms of its first request
        self.planned_drop_at = None
        # posting runs beside the bot
        self.posts = []
        self.next_post = None
        self.goods_lines = []          # `kestrinctl jinbao goods` lines for the posting lists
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
            # Session losses a few seconds apart are what a kicked account shows, and --relogin would
            # stop (exit 3) after three; here they are the soak's own faults.
            config.write("WeChatKickedLogins=0\n")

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
        # The posting lists, read before the faults start: a goods lookup that meets a fault ends a
        # `post run --goods` at once, which is not what the posting runs are here to show.
        env = dict(self.env, KESTRIN_JINBAO_PASSWORD="kestrin123")
        for rest in (("jinbao", "login", "13800138000"), ("jinbao", "goods")):
            result = subprocess.run(self.ctl_args(*rest), env=env, capture_output=True, timeout=120)
            if result.returncode != 0:
                raise RuntimeError("kestrinctl %s failed: %s" % (" ".join(rest), result.stderr.decode(errors="replace")))
        self.goods_lines = [line for line in result.stdout.decode("utf-8").splitlines() if line.strip()]
        if len(self.goods_lines) < POST_GOODS:
            raise RuntimeError("kestrinctl jinbao goods listed %d goods" % len(self.goods_lines))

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
        self.outstanding[nick] = Chat(nick, kind, text, time.time(), order)
        if self.phase == "faults":
            self.counts["injected"] += 1
        else:
            self.after["injected"] += 1
        return True

    def resolve(self, nick, delivered=None):
        """delivered: the ClientMsgId of the reply the service took, None when none was."""
        chat = self.outstanding.pop(nick)
        answered = delivered is not None
        after = self.phase != "faults" and chat.t >= self.faults_off_at
        if answered:
            if after:
                self.after["answered"] += 1
            else:
                self.counts["answered"] += 1
                self.counts["claimsAnswered"] += chat.kind == "claim"
                self.counts["answeredByRetry"] += self.outcome(delivered)[0] == "delivered by a retry"
        elif not after:
            self.counts["unanswered"] += 1
            outcomes = [self.outcome(i)[0] for i in chat.ids]
            if not outcomes:
                self.counts["unansweredNoReply"] += 1
            elif "refused by the server" in outcomes:
                self.counts["unansweredRefused"] += 1
            else:
                self.counts["unansweredGivenUp"] += 1
        if chat.order is not None and chat.order not in self.claimed:
            self.orders.append(chat.order)  # not claimed yet: it may be claimed again later

    def read_journal(self):
        entries = self.sim.journal(self.journal_at)
        self.journal_at += len(entries)
        if entries:
            self.last_request = time.time()
        for e in entries:
            path = e.get("path", "").split("?")[0]
            if path.endswith("/webwxnewloginpage"):
                self.names_stale = True  # a login gives every contact a new user name
            if e.get("fault") in ("session", "lose-session"):
                self.session_ends.append(e.get("time", 0))
            sid = session_id(e)
            if sid and sid not in self.sid_seen:
                self.sid_seen[sid] = e.get("time", 0)
            if e.get("method") != "POST" or not path.endswith(SEND_PATHS):
                continue
            try:
                msg = json.loads(e["body"])["Msg"]
                to, client_msg_id = msg["ToUserName"], str(msg["ClientMsgId"])
            except (ValueError, KeyError, TypeError):
                continue
            content = msg.get("Content", "") if isinstance(msg.get("Content"), str) else ""
            password = PASSWORD.search(content)
            order = re.search(r"订单(\S+?)绑定成功", content)
            if password:
                self.issued[password.group(1)] = order.group(1) if order else ""
                if order:
                    self.claimed[order.group(1)] = password.group(1)
            if self.names_stale:
                self.refresh_names()
            nick = self.names.get(to)
            if nick is None and not to.startswith("@@"):
                self.refresh_names()
                nick = self.names.get(to)
            stale = False
            if nick is None and to in self.earlier_names:
                nick, stale = self.earlier_names[to], True
            first = client_msg_id not in self.tries
            self.tries.setdefault(client_msg_id, []).append(Try(e, msg, sid, stale))
            if to.startswith("@@") or not first:
                continue  # a posting to the group, or another try of a known reply
            if stale:
                self.counts["staleReplies"] += 1
            chat = self.outstanding.get(nick) if nick is not None else None
            if chat is None:
                self.counts["strayReplies"] += 1
                continue
            chat.ids.append(client_msg_id)
            self.chat_of[client_msg_id] = chat

    def refresh_names(self):
        self.names_stale = False
        current = {user: nick for user, nick in self.sim.contacts().items() if nick in self.friend_nicks}
        if current != self.names:
            self.earlier_names.update(self.names)
            self.names = current

    def poll_sends(self, force=False):
        """What the service took, by ClientMsgId (first acceptance only: repeats are answered, not taken)."""
        if not force and time.time() - self.sends_polled < 1:
            return
        self.sends_polled = time.time()
        for send in self.sim.control("sends")["sends"]:
            self.accepted.setdefault(str(send["clientMsgId"]), send["time"])

    def settle(self):
        """Chats whose reply was delivered are answered; those waiting too long are not."""
        self.poll_sends()
        now = time.time()
        for nick, chat in list(self.outstanding.items()):
            delivered = next((i for i in chat.ids if i in self.accepted), None)
            if delivered is not None:
                self.resolve(nick, delivered)
            elif now - chat.t > REPLY_TIMEOUT:
                self.resolve(nick)

    # --- sends by ClientMsgId -----------------------------------------------------------------
    def session_gone(self, attempt):
        born = self.sid_seen.get(attempt.sid)
        return born is not None and any(born <= end <= attempt.time for end in self.session_ends)

    def outcome(self, client_msg_id):
        """(outcome, the try that settled it (1-based) or None, why) of one ClientMsgId."""
        tries = self.tries.get(client_msg_id, [])
        taken = self.accepted.get(client_msg_id)
        if taken is not None:
            served = [n for n, t in enumerate(tries) if t.fault in SERVED and t.time <= taken + 5]
            at = served[-1] if served else len(tries) - 1
            return ("delivered first time" if at == 0 else "delivered by a retry"), at + 1, ""
        if not tries:
            return "not sent", None, ""
        last = tries[-1]
        if last.fault in SERVED:
            why = ("session gone" if last.fault == "session" or self.session_gone(last)
                   else "name of an earlier login" if last.stale else "refused")
            return "refused by the server", len(tries), why
        return "given up", len(tries), last.fault

    def source(self, client_msg_id):
        tries = self.tries[client_msg_id]
        return "post" if tries[0].to.startswith("@@") else "bot"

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

    def watch_posting(self, bot, end):
        """Starts a posting run once the last one ended, while the faults have time left for it."""
        if self.posts and self.posts[-1].process.poll() is None:
            return
        if self.posts and self.next_post is None:
            run = self.posts[-1]
            log("post run #%d ended with %s" % (run.index, run.process.returncode))
            self.next_post = time.time() + 5
        now = time.time()
        if (len(self.posts) >= self.opts.post_runs or self.next_post is None or now < self.next_post
                or end - now < 30 or bot.monitoring_at is None):
            return
        self.next_post = None
        first = len(self.posts) * POST_GOODS
        goods_file = os.path.join(self.scratch, "post-%02d-goods.jsonl" % len(self.posts))
        with open(goods_file, "w", encoding="utf-8") as out:
            for i in range(first, first + POST_GOODS):
                out.write(self.goods_lines[i % len(self.goods_lines)] + "\n")
        args = self.ctl_args("post", "run", "--group", POST_GROUP, "--goods-file", goods_file, "--mode", "image-text",
                             "--goods-interval", "4", "--group-interval", "0",
                             "--set", "postCouponTemplateEdit={商品名称} {商品链接}",
                             "--set", "postNoCouponTemplateEdit={商品名称} {商品链接}")
        run = PostRun(args, self.env, len(self.posts), self.scratch)
        self.posts.append(run)
        log("post run #%d started (pid %d), %d goods to %s" % (run.index, run.process.pid, POST_GOODS, POST_GROUP))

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
        started = time.time()
        end = started + self.opts.minutes * 60
        next_inject = time.time()
        next_sample = time.time()
        self.next_post = started + 10
        drop_at = started + self.opts.minutes * 60 * 0.45
        while time.time() < end:
            bot = self.watch_bot(bot)
            self.watch_posting(bot, end)
            self.read_journal()
            self.settle()
            now = time.time()
            if self.planned_drop_at is None and now >= drop_at and bot.monitoring_at is not None:
                self.planned_drop_at = int(now * 1000)
                self.session_ends.append(self.planned_drop_at)
                self.sim.control("drop-session")
                log("session dropped on purpose%s" % ("" if self.opts.relogin else ", no re-login: the bot run ends"))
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
        while time.time() < settle_until and (bot.monitoring_at is None or self.outstanding or
                                               any(p.process.poll() is None for p in self.posts)):
            bot = self.watch_bot(bot)
            self.read_journal()
            self.settle()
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
            self.settle()
            time.sleep(0.2)
        self.read_journal()
        self.poll_sends(force=True)
        self.settle()
        self.expire_all()
        bot.sample_rss()
        for run in self.posts:
            if run.process.poll() is None:
                run.process.send_signal(signal.SIGTERM)
                try:
                    run.process.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    run.process.kill()
                    self.hangs.append(("post run #%d" % run.index, "SIGTERM not obeyed in 20 s"))

        bot.process.send_signal(signal.SIGTERM)
        try:
            code = bot.process.wait(timeout=20)
            if code != 0:
                self.crashes.append((len(self.bots) - 1, code))
        except subprocess.TimeoutExpired:
            self.hung(bot, "SIGTERM not obeyed in 20 s")
            self.bots[-1].process.kill()
        self.read_journal()
        self.poll_sends(force=True)
        return self.report()

    def expire_all(self):
        for nick in list(self.outstanding):
            self.resolve(nick)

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

    def report_posting(self):
        """The posting runs' own send lines beside what the service took; the sends reported
        done that it never took."""
        false_reports = []
        for run in self.posts:
            lines = run.lines()
            stop = next((l.get("reason") for l in lines if l.get("event") == "stop"), None)
            print("post run #%d: exit %s, stop %s%s" % (run.index, run.process.returncode, stop,
                                                       (", stderr: " + run.stderr()[-200:]) if run.stderr() else ""))
            for line in lines:
                if line.get("event") != "send":
                    continue
                client_msg_id = str(line.get("clientMsgId", ""))
                if not client_msg_id and line.get("kind") == "text":
                    # A failed send's line carries no receipt: its text names its ClientMsgId.
                    client_msg_id = next((i for i, tries in self.tries.items()
                                          if tries[0].to.startswith("@@") and tries[0].content == line.get("text")), "")
                verdict = (self.outcome(client_msg_id) if client_msg_id in self.tries else
                           ("not matched (a failed picture's line names no ClientMsgId)" if line.get("kind") == "image"
                            else "no send request", None, ""))
                if line.get("ok") and client_msg_id not in self.accepted:
                    false_reports.append(client_msg_id)
                print("  %-5s goods %s  reported %-40s  ClientMsgId %-20s  %s%s"
                      % (line.get("kind"), line.get("goodsId", "-"),
                         "ok" if line.get("ok") else "failed: " + str(line.get("error", ""))[:32],
                         client_msg_id or "-", verdict[0], (" (try %d)" % verdict[1]) if verdict[1] else ""))
        if false_reports:
            print("posting sends reported done that the service never took: %s" % false_reports)
        return false_reports

    def report_client_msg_ids(self):
        rows = []
        for client_msg_id, tries in self.tries.items():
            outcome, settled, why = self.outcome(client_msg_id)
            taken = self.accepted.get(client_msg_id)
            repeats = sum(1 for t in tries if t.fault in SERVED and taken is not None and t.time > taken + 5)
            chat = self.chat_of.get(client_msg_id)
            rows.append({"id": client_msg_id, "source": self.source(client_msg_id), "kind": tries[0].kind,
                         "to": chat.nick if chat else POST_GROUP if tries[0].to.startswith("@@") else
                               (self.names.get(tries[0].to) or self.earlier_names.get(tries[0].to) or tries[0].to[:12]),
                         "tries": len(tries), "outcome": outcome, "settled": settled, "why": why,
                         "faults": ",".join(t.fault or "-" for t in tries), "repeats": repeats})
        with open(os.path.join(self.scratch, "clientmsgids.tsv"), "w", encoding="utf-8") as out:
            keys = ["id", "source", "kind", "to", "tries", "outcome", "settled", "why", "faults", "repeats"]
            out.write("\t".join(keys) + "\n")
            for row in rows:
                out.write("\t".join(str(row[k]) for k in keys) + "\n")

        order = ["delivered first time", "delivered by a retry", "refused by the server", "given up"]
        print()
        print("sends by ClientMsgId: %d ids, %d requests (table in %s)"
              % (len(rows), sum(r["tries"] for r in rows), os.path.join(self.scratch, "clientmsgids.tsv")))
        print("  %-6s %-24s %6s %7s  %s" % ("source", "outcome", "ids", "tries", "faults met / why"))
        for source in ("bot", "post"):
            for outcome in order:
                group = [r for r in rows if r["source"] == source and r["outcome"] == outcome]
                if not group:
                    continue
                met = {}
                for r in group:
                    for fault in r["faults"].split(","):
                        if fault != "-":
                            met[fault] = met.get(fault, 0) + 1
                    if r["why"] and outcome == "refused by the server":
                        met["why: " + r["why"]] = met.get("why: " + r["why"], 0) + 1
                print("  %-6s %-24s %6d %7d  %s" % (source, outcome, len(group), sum(r["tries"] for r in group),
                                                   json.dumps(met, ensure_ascii=False, sort_keys=True)))
        repeated = sum(r["repeats"] for r in rows)
        print("  tries after the service had taken the message (answered as repeats): %d" % repeated)
        others = [r for r in rows if r["outcome"] != "delivered first time"]
        if others:
            print()
            print("  every ClientMsgId not delivered at its first try:")
            print("  %-20s %-6s %-5s %-14s %5s  %-26s %-26s %s"
                  % ("ClientMsgId", "source", "kind", "to", "tries", "outcome", "faults per try", "why"))
            for r in others:
                outcome = r["outcome"] + (" (try %d)" % r["settled"] if r["outcome"] == "delivered by a retry" else "")
                print("  %-20s %-6s %-5s %-14s %5d  %-26s %-26s %s"
                      % (r["id"], r["source"], r["kind"], r["to"][:14], r["tries"], outcome, r["faults"], r["why"]))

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
        print("session ends: %d (the planned drop %s)" % (len(self.session_ends),
                                                          "made" if self.planned_drop_at else "not reached"))
        if self.opts.relogin:
            print("re-logins inside a run (--relogin): %d" % sum(max(0, b.lost_lines - 1 if b.process.returncode == 1
                                                                     else b.lost_lines) for b in self.bots))
        c = self.counts
        print("chats during faults: injected %d, answered %d (%d of them by a retry), unanswered %d (reply refused "
              "%d, reply given up %d, no reply sent %d), claims %d answered %d"
              % (c["injected"], c["answered"], c["answeredByRetry"], c["unanswered"], c["unansweredRefused"],
                 c["unansweredGivenUp"], c["unansweredNoReply"], c["claims"], c["claimsAnswered"]))
        print("chats after faults: injected %d, answered %d" % (self.after["injected"], self.after["answered"]))
        print("stray replies (a new ClientMsgId to no waiting chat): %d; replies to a user name of an earlier "
              "login: %d" % (c["strayReplies"], c["staleReplies"]))
        false_reports = self.report_posting()
        self.report_client_msg_ids()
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
        ok = (not self.crashes and not self.hangs and not lost and not problems and not twice and not false_reports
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
    parser.add_argument("--post-runs", type=int, default=2, help="posting runs beside the bot, one after another")
    opts = parser.parse_args()
    soak = Soak(opts)
    try:
        return soak.run()
    finally:
        for run in soak.bots + soak.posts:
            if run.process.poll() is None:
                run.process.kill()
        if soak.sim_process and soak.sim_process.poll() is None:
            soak.sim_process.kill()


if __name__ == "__main__":
    sys.exit(main())
