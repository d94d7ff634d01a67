#!/usr/bin/env python3
"""Injects texts like the itchat bench's `sim_driver.py inject` and pairs each
reply with its text by chat.

sim_driver pairs the k-th reply in the journal with the k-th injected text.
A bot that answers chats in parallel may send the reply of a later text in one
chat before that of an earlier text in another, and the k-th pairing then
measures the gap between unrelated messages. Replies within one chat keep
their order, so here the n-th reply to a chat is paired with the n-th text
injected into that chat. Same arguments, same injected load (mix, senders,
rate) and the same JSON line as sim_driver, plus "unpaired" (replies to a chat
with no text waiting) and "kthPairing" (the figures sim_driver would print).

  chat_latency.py --driver DIR --sim URL --ca CA --plan PLAN --count N [--rate R] [--mix M] [--text T]
"""
import argparse
import json
import sys
import time
from collections import defaultdict, deque


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True, help="the folder of sim_driver.py")
    parser.add_argument("--sim", required=True)
    parser.add_argument("--ca", required=True)
    parser.add_argument("--plan", required=True)
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--count", type=int, required=True)
    parser.add_argument("--rate", type=float, default=20.0)
    parser.add_argument("--text", default="")
    parser.add_argument("--mix", choices=("mixed", "private", "small", "big"), default="mixed")
    parser.add_argument("--timeout", type=float, default=120.0)
    args = parser.parse_args()
    sys.path.insert(0, args.driver)
    import sim_driver
    import random

    with open(args.plan, encoding="utf-8") as f:
        plan = json.load(f)
    rng = random.Random(args.seed + 1)
    sim = sim_driver.Sim(args.sim, args.ca)
    since = len(sim.journal(0))

    # The same choice of chat, sender and text as sim_driver's inject.
    injected = []
    start = time.time()
    for i in range(args.count):
        slot = {"mixed": i % 10, "private": 0, "small": 4, "big": 7}[args.mix]
        if slot < 4:
            kind, chat = "private", plan["friends"][i % len(plan["friends"])]
            body = {"from": chat, "content": (args.text or "第%d条：在吗？这个券还能用吗") % i}
        elif slot < 7:
            kind, chat = "group%d" % len(plan["small"]["members"]), plan["small"]["UserName"]
            body = {"from": chat, "sender": rng.choice(plan["small"]["members"]),
                    "content": (args.text or "第%d条：买纸巾") % i}
        else:
            kind, chat = "group%d" % len(plan["big"]["members"]), plan["big"]["UserName"]
            body = {"from": chat, "sender": rng.choice(plan["big"]["members"]),
                    "content": (args.text or "第%d条：有人拼单吗😄") % i}
        if args.rate > 0:
            delay = start + i / args.rate - time.time()
            if delay > 0:
                time.sleep(delay)
        t_ms = time.time() * 1000.0
        status, payload = sim.call("POST", "/_sim/message", body)
        if status != 200:
            sys.exit("chat_latency: /_sim/message answered %d: %s" % (status, payload[:300]))
        injected.append((kind, chat, t_ms))
    inject_seconds = time.time() - start

    replies = []
    deadline = time.time() + args.timeout
    while len(replies) < args.count and time.time() < deadline:
        entries = sim.journal(since)
        since += len(entries)
        for e in entries:
            if e.get("method") == "POST" and e.get("path", "").split("?")[0].endswith("/webwxsendmsg"):
                try:
                    to = json.loads(e["body"])["Msg"]["ToUserName"]
                except (ValueError, KeyError, TypeError):
                    to = None
                replies.append((e["time"], to))
        if len(replies) < args.count:
            time.sleep(0.2)

    waiting = defaultdict(deque)
    for kind, chat, t_ms in injected:
        waiting[chat].append((kind, t_ms))
    latencies, by_kind, unpaired = [], defaultdict(list), 0
    for reply_ms, to in replies:
        if not waiting[to]:
            unpaired += 1
            continue
        kind, t_ms = waiting[to].popleft()
        latencies.append(reply_ms - t_ms)
        by_kind[kind].append(reply_ms - t_ms)

    kth, mismatched = [], 0
    for (kind, chat, t_ms), (reply_ms, to) in zip(injected, replies):
        mismatched += to != chat
        kth.append(reply_ms - t_ms)

    def summary(values):
        values = sorted(values)
        return {"n": len(values), "p50Ms": round(sim_driver.percentile(values, 50), 1),
                "p99Ms": round(sim_driver.percentile(values, 99), 1), "maxMs": round(values[-1], 1)} if values else None

    print(json.dumps({"injected": len(injected), "replies": len(replies), "rate": args.rate,
                      "injectSeconds": round(inject_seconds, 2), "orderMismatches": mismatched,
                      "unpaired": unpaired, "latency": summary(latencies),
                      "byKind": {k: summary(v) for k, v in sorted(by_kind.items())},
                      "kthPairing": summary(kth)}, ensure_ascii=False))
    return 0 if len(replies) >= args.count else 1


if __name__ == "__main__":
    sys.exit(main())
