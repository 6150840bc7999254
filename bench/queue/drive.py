#!/usr/bin/env python3
"""One rung of bench/queue/run: a headless harness of its own (fresh data folder) signs in to the
simulator, admits N new small files and runs them to the end of the queue.

  drive.py HARNESS SITE_URL N FILES_DIR MODE [CALL_SIZE]

MODE "queue": EnqueueFiles with source "sync" (admitted as queued and uploaded at once); prints
  admission_ms reply_bytes cpu_ms_per_file wall_ms baseline_kib peak_kib
  (harness CPU from the call to the idle event, divided by N; peak and baseline are VmHWM, after the
  sign-in and at the end). With CALL_SIZE, the files are enqueued in calls of that many paths, one
  after the other, and reply_bytes is the largest reply.
MODE "admit": AddFiles to the waiting list only; prints admission_ms reply_bytes start end (the call's
  start and end in Unix seconds: bench/queue/run counts the database's syncs between them under strace).
"""
import json
import os
import subprocess
import sys
import time
import urllib.request


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def cpu_ms(pid):
    # utime and stime of every thread, in clock ticks.
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf("SC_CLK_TCK")


class Harness:
    def __init__(self, command, site):
        self.proc = subprocess.Popen(command + ["--site-url", site], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, bufsize=1 << 20)
        self.next_id = 0
        self.finished = 0  # upload:complete events seen
        self.wait_event("shell:ready")

    # Every line the harness prints, counting the uploads that end on the way.
    def lines(self):
        for raw in self.proc.stdout:
            if raw.startswith(b'{"event":"upload:failed"'):
                sys.exit(f"an upload failed: {raw[:300]}")
            if raw.startswith(b'{"event":"upload:complete"'):
                self.finished += 1
            yield raw

    def wait_event(self, name):
        marker = b'{"event":"' + name.encode() + b'"'
        for raw in self.lines():
            if raw.startswith(marker):
                return raw
        sys.exit(f"the harness ended before {name}")

    def send(self, method, args):
        self.next_id += 1
        line = json.dumps({"id": self.next_id, "method": method, "args": args}) + "\n"
        self.proc.stdin.write(line.encode())
        self.proc.stdin.flush()
        return self.next_id

    def reply(self, call_id):
        marker = b'{"id":%d,' % call_id
        for raw in self.lines():
            if raw.startswith(marker):
                return raw
        sys.exit("the harness ended before its reply")

    def call(self, method, args):
        return json.loads(self.reply(self.send(method, args)))

    def close(self):
        self.proc.stdin.close()
        self.proc.stdout.read()
        self.proc.wait()


def sign_in(harness, site):
    key = harness.call("auth.Service.FetchCaptcha", [])["result"]["key"]
    with urllib.request.urlopen(f"{site}/__dev/captcha?key={key}") as r:
        answer = r.read().decode()
    result = harness.call("auth.Service.Login", ["demo", "demo123456", True, answer, key])
    if not result.get("result", {}).get("success"):
        sys.exit(f"sign-in failed: {result}")


def main():
    command, site, count, files, mode = sys.argv[1].split(), sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
    call_size = int(sys.argv[6]) if len(sys.argv) > 6 else count
    paths = [os.path.join(files, f"f{i}.png") for i in range(count)]
    harness = Harness(command, site)
    pid = harness.proc.pid
    sign_in(harness, site)
    baseline = status_kib(pid, "VmHWM")
    c0, t0, started = cpu_ms(pid), time.monotonic(), time.time()
    if mode == "admit":
        reply = harness.reply(harness.send("upload.Service.AddFiles", [paths, 0]))
    else:
        replies = [harness.reply(harness.send("upload.Service.EnqueueFiles", [paths[at:at + call_size], 0, "sync"]))
                   for at in range(0, count, call_size)]
        reply = max(replies, key=len)
        added = [row for r in replies for row in (json.loads(r).get("result") or [])]
        if len(added) != count:
            sys.exit(f"admitted {len(added)} of {count}: {replies[-1][:200]}")
    admission = (time.monotonic() - t0) * 1000
    if mode == "admit" and len(json.loads(reply).get("result") or []) != count:
        sys.exit(f"admitted fewer than {count}: {reply[:200]}")
    if mode == "admit":
        harness.close()
        print(f"{admission:.0f} {len(reply)} {started:.6f} {started + admission / 1000:.6f}")
        return
    if harness.finished < count:
        for _ in harness.lines():
            if harness.finished == count:
                break
    harness.wait_event("upload:queue_idle")
    wall = (time.monotonic() - t0) * 1000
    per_file = (cpu_ms(pid) - c0) / count
    peak = status_kib(pid, "VmHWM")
    harness.close()
    print(f"{admission:.0f} {len(reply)} {per_file:.2f} {wall:.0f} {baseline} {peak}")


main()
