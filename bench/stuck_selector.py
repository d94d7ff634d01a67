#!/usr/bin/env python3
"""synccheck rate of `kestrinctl bot run` while kestrin-sim keeps the selector raised
with nothing to fetch (the `stuckSelector` switch). Prints the requests per second
of synccheck and webwxsync over the measured window, first with the selector
normal, then stuck, then after the switch is off again.
Usage: bench/stuck_selector.py --ctl KESTRINCTL --sim KESTRIN_SIM [--seconds 20]"""
import argparse, json, os, re, signal, ssl, subprocess, sys, tempfile, time, urllib.request


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--ctl", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--seconds", type=float, default=20)
    opts = parser.parse_args()
    scratch = tempfile.mkdtemp(prefix="kestrin-stuck-")
    state, data = os.path.join(scratch, "sim"), os.path.join(scratch, "data")
    os.makedirs(data)
    sim = subprocess.Popen([opts.sim, "--listen", "127.0.0.1:0", "--state-dir", state, "--auto-login", "0.2"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    url = None
    for line in sim.stdout:
        match = re.search(r"https://127\.0\.0\.1:\d+", line)
        if match:
            url = match.group(0)
            break
    context = ssl.create_default_context(cafile=os.path.join(state, "ca.pem"))

    def control(path, body=None):
        request = urllib.request.Request(url + "/_sim/" + path, method="POST" if body is not None else "GET",
                                         data=json.dumps(body).encode() if body is not None else None,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, context=context, timeout=30) as reply:
            return reply.read().decode()

    def count(since):
        lines = [json.loads(l) for l in control("journal").splitlines() if l.strip()]
        paths = [e["path"] for e in lines[since:]]
        return len(lines), sum("/synccheck" in p for p in paths), sum("/webwxsync" in p for p in paths)

    # An older client logs in in web mode; the rate is what is measured here.
    control("config", {"refusePlainWeb": False})
    env = dict(os.environ, KESTRIN_KEY_FILE=os.path.join(scratch, "seal.key"))
    bot = subprocess.Popen([opts.ctl, "--data-dir", data, "--config", os.path.join(state, "config.ini"), "bot", "run"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    try:
        deadline = time.time() + 120
        while count(0)[1] < 2:
            if time.time() > deadline:
                sys.exit("bot run never reached the monitor")
            time.sleep(0.5)
        for label, stuck in (("normal", False), ("stuck selector", True), ("recovered", False)):
            control("config", {"stuckSelector": stuck})
            time.sleep(1)
            since = count(0)[0]
            time.sleep(opts.seconds)
            _, checks, syncs = count(since)
            print("%-15s synccheck %.2f/s, webwxsync %.2f/s (%d s)" % (label, checks / opts.seconds,
                                                                      syncs / opts.seconds, opts.seconds))
    finally:
        bot.send_signal(signal.SIGTERM)
        bot.wait(timeout=30)
        sim.terminate()
        sim.wait(timeout=30)
    return 0


if __name__ == "__main__":
    sys.exit(main())
