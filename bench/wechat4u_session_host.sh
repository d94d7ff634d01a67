#!/usr/bin/env bash
# wechat4u 0.7.14 against kestrin-sim as ../shared/bench/wechat4u/check.sh runs it, with two
# differences: wechat4u's push and file hosts are the ones of the session's web host (the
# second host, where check.sh's login lands), as wechat4u derives them from a real host name
# (getCONF in src/util/conf.js: wx2.qq.com -> webpush.wx2.qq.com, file.wx2.qq.com) and as
# check.sh's host table cannot for *.kestrin.localhost; and the groups outside the address
# book are announced the two ways wechat4u looks them up with webwxbatchgetcontact: in the
# status notification of recent chats after login, and as the sender of a message.
# Prints wechat4u's JSON lines, the simulator's refusals, the batchgetcontact lists and the
# upload parts it saw. Usage: bench/wechat4u_session_host.sh KESTRIN_SIM [IMAGE_KB]
# WECHAT4U_BENCH: the folder of run_wechat4u.js (default ../shared/bench/wechat4u).
set -euo pipefail
sim=${1:?usage: wechat4u_session_host.sh KESTRIN_SIM [IMAGE_KB]}
kb=${2:-1500}
bench=${WECHAT4U_BENCH:-../shared/bench/wechat4u}
cache=${WECHAT4U_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrin-wechat4u}
if [ ! -d "$cache/node_modules/wechat4u" ]; then
  mkdir -p "$cache"
  (cd "$cache" && npm init -y >/dev/null && npm install --silent wechat4u@0.7.14 >/dev/null)
fi
state=$(mktemp -d)
setpriv --pdeathsig TERM "$sim" --listen 127.0.0.1:0 --state-dir "$state" --auto-login 1 >"$state/out.log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do grep -q listening "$state/out.log" && break; sleep 0.1; done
url=$(grep -o 'https://127.0.0.1:[0-9]*' "$state/out.log" | head -n 1)
control() { curl -sf --cacert "$state/ca.pem" -X POST -H 'Content-Type: application/json' "$url/_sim/$1" --data "$2"; }
group="@@$(printf 'a%.0s' $(seq 1 64))"
notified="@@$(printf 'b%.0s' $(seq 1 64))"
talking="@@$(printf 'c%.0s' $(seq 1 64))"
control config "{\"contacts\": [{\"UserName\": \"$group\", \"NickName\": \"存了的群\"},
  {\"UserName\": \"$notified\", \"NickName\": \"没存的群\", \"saved\": false, \"announce\": \"notify\"},
  {\"UserName\": \"$talking\", \"NickName\": \"只说话的群\", \"saved\": false, \"announce\": \"message\"}]}" >/dev/null
control message "{\"from\": \"$talking\", \"sender\": \"@member1\", \"content\": \"有人吗\"}" >/dev/null
# The view of the hosts wechat4u would have on the session's web host.
second=$(sed -n 's/^WebWxSecondHost=//p' "$state/config.ini")
push2=$(sed -n 's/^WebWxPushHost2=//p' "$state/config.ini")
sed -e "s/^WebWxPrimaryHost=.*/WebWxPrimaryHost=$second/" -e "s/^WebWxPushHost=.*/WebWxPushHost=$push2/" \
  "$state/config.ini" >"$state/wechat4u.ini"
head -c $((kb * 1024)) /dev/urandom >"$state/poster.bin"
python3 - "$state/poster.bin" "$state/poster.png" <<'PY'
import struct, sys, zlib
raw = open(sys.argv[1], "rb").read()
w = 1024; h = max(1, len(raw) // (w * 3))
rows = b"".join(b"\x00" + raw[i * w * 3:(i + 1) * w * 3] for i in range(h))
chunk = lambda t, d: struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
open(sys.argv[2], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                              + chunk(b"IDAT", zlib.compress(rows, 0)) + chunk(b"IEND", b""))
PY
NODE_PATH="$cache/node_modules" NODE_EXTRA_CA_CERTS="$state/ca.pem" \
  node "$bench/run_wechat4u.js" "$state/wechat4u.ini" --send-to "$group" --image "$state/poster.png" --seconds 5 \
  | tee "$state/wechat4u.out" || true
curl -s --cacert "$state/ca.pem" "$url/_sim/journal" >"$state/journal.jsonl"
echo "--- simulator refusals:"; grep -i refused "$state/out.log" | sort | uniq -c || echo "(none)"
python3 - "$state/journal.jsonl" "$state/poster.png" <<'PY'
import base64, collections, json, os, re, sys
paths = collections.Counter()
for line in open(sys.argv[1], encoding="utf-8"):
    if not line.strip():
        continue
    e = json.loads(line)
    name = e["path"].split("?")[0].rsplit("/", 1)[-1]
    paths[e["method"] + " " + e["host"].split(":")[0] + " " + name] += 1
    if name == "webwxbatchgetcontact":
        body = json.loads(e["body"])
        print("batchgetcontact:", body.get("Count"), [c.get("UserName", "")[:8] + "…" for c in body.get("List", [])])
    if name == "webwxuploadmedia" and e["method"] == "POST":
        raw = base64.b64decode(e["body"]) if e.get("bodyEncoding") == "base64" else e["body"].encode()
        chunk = re.search(rb'name="chunk"\r\n\r\n(\d+)', raw)
        chunks = re.search(rb'name="chunks"\r\n\r\n(\d+)', raw)
        md5 = b'"FileMd5"' in raw
        print("upload part: %s bytes, chunk %s of %s, FileMd5 %s" % (
            e.get("bodyLength"), chunk and chunk.group(1).decode(), chunks and chunks.group(1).decode(),
            "given" if md5 else "absent"))
print("picture:", os.path.getsize(sys.argv[2]), "bytes")
print("requests the simulator saw:", ", ".join("%s x%d" % kv for kv in sorted(paths.items())))
PY
echo "state: $state"
