#!/usr/bin/env python3
"""How fast the host forwards a streamed chat answer to the pages, on the real binary.

    python3 bench/ai_chat_bench.py <purrlo binary with the test console> [--lines 400]

The pet runs on a private X display (Xvfb, openbox, xcompmgr), signed in through a prepared login
file, against a chat service of this script's own that stamps every line it writes with the wall
clock. Two measurements:

  latency   `--lines` fragments, one every `--pace` ms, each carrying the time (ns) the service
            wrote it; the pet page notes when the event reaches it. The difference is the time the
            host and the bridge add (loopback adds a few microseconds). Median and 99th percentile.
            Target: median under 2 ms.
  burst     one answer of `--burst` fragments written back to back, while the pet page records
            its animation frames and this script pings the host's event loop through the console.
            Reports the gaps between frames (median, 99th percentile, longest) before and during
            the burst, the longest ping, and that every fragment arrived in order.
  first delta  over https (a certificate of this run, trusted through the test build's CA hook),
            `--asks` questions one after another: from the call that starts the chat to the first
            fragment on the page. Run twice in one go, with the calls sharing resolved names and
            TLS sessions (as the pet does) and with that turned off (as every call was before),
            each side on a fresh pet; a pet's first chat, which waits for its saved login and pays
            the first handshake either way, is not counted.

Arrival is read with the page's `Date.now()`, the wall clock the service stamps with, in whole
milliseconds (so each figure is the true time rounded down). The page's performance clock is no
finer here (WebKit coarsens it to 1 ms) and runs apart from the wall clock by about a millisecond;
its offset and resolution are reported beside the figures.
Prints a table and a JSON line.
"""

import argparse
import base64
import json
import os
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "desktop"))
from purrlo_desktop import CommandError, DesktopSession, Pet, wait_until  # noqa: E402

APPLICATION_ID = "example.purrlo.desktop"
LATENCY_TARGET_MS = 2.0

# Wraps the bridge's event entry point of the page, so every chat event is noted on arrival.
RECORD_EVENTS = """
if (!window.__chatBench) {
  const bench = { requests: {} };
  window.__chatBench = bench;
  const deliver = window.__PURRLO__.emit;
  window.__PURRLO__.emit = (event, payload) => {
    const arrived = Date.now();
    const log = payload && bench.requests[payload.requestId];
    if (log) {
      if (event === 'ai-chat-delta') log.deltas.push([payload.delta, arrived]);
      else if (event === 'ai-chat-done' || event === 'ai-chat-error') log.end = [event, payload.error];
    }
    deliver(event, payload);
  };
}
window.__chatBench.requests[REQUEST] = { deltas: [], end: null };
return true;
"""

ANSWER_ENDED = "return window.__chatBench.requests[REQUEST].end;"
ANSWER_LOG = "return window.__chatBench.requests[REQUEST];"

START_FRAMES = """
const frames = (window.__benchFrames = { times: [], running: true });
const tick = (now) => {
  frames.times.push(now);
  if (frames.running) requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
return true;
"""
STOP_FRAMES = """
window.__benchFrames.running = false;
return window.__benchFrames.times;
"""

CLOCK_OFFSET = """
const offsets = [];
for (let i = 0; i < 2000; i += 1) offsets.push(Date.now() - (performance.timeOrigin + performance.now()));
offsets.sort((a, b) => a - b);
const resolution = [];
let last = performance.now();
while (resolution.length < 50) {
  const now = performance.now();
  if (now !== last) { resolution.push(now - last); last = now; }
}
return { offset: offsets[offsets.length >> 1] + 0.5, resolution: Math.min(...resolution) };
"""


class ChatService(BaseHTTPRequestHandler):
    """POST /chat: the question "latency N PACE" or "burst N" picks the stream."""

    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        question = json.loads(self.rfile.read(length) or b"{}").get("message", "")
        kind, count, *rest = question.split()
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        pace = float(rest[0]) / 1000 if rest else 0.0
        for index in range(int(count)):
            if pace:
                time.sleep(pace)
            content = str(time.time_ns()) if kind == "latency" else f"{index},"
            self.wfile.write(b'data: {"choices":[{"delta":{"content":"' + content.encode() +
                             b'"}}]}\n\n')
            if kind == "latency" or index % 100 == 99:
                self.wfile.flush()
        self.wfile.write(b"data: [DONE]\n\n")
        self.wfile.flush()


def prepared_login(pet):
    """A saved login the pet accepts at start: a token bound to its device."""
    device = "bench-device"
    claims = {"device_id": device, "platform": "macos", "uid": "bench-user"}

    def segment(value):
        return base64.urlsafe_b64encode(json.dumps(value).encode()).rstrip(b"=").decode()

    token = f"{segment({'alg': 'none'})}.{segment(claims)}.signature"
    folder = os.path.join(pet.data_home, APPLICATION_ID)
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "desktop-auth.json")
    with open(path, "w") as out:
        json.dump({"token": token, "device_id": device}, out)
    os.chmod(path, 0o600)


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(share * (len(ordered) - 1))))]


def summary(values):
    return {"median": round(statistics.median(values), 3),
            "p99": round(percentile(values, 0.99), 3), "max": round(max(values), 3),
            "count": len(values)}


def ask(pet, request, question, timeout):
    """Asks and waits for the whole answer; answers the page's log of it, with `started`, the
    wall time (ms) of the call that started the chat."""
    pet.console.eval(RECORD_EVENTS.replace("REQUEST", json.dumps(request)))
    args = {"requestId": request, "question": question, "conversationId": "bench",
            "desktopContext": ""}
    started = {}

    def start():
        started["at"] = time.time() * 1000
        return start_question(pet, args)
    # The saved login loads on a thread of its own shortly after start.
    wait_until(start, timeout=30, what="the saved login")
    script = ANSWER_ENDED.replace("REQUEST", json.dumps(request))
    end = wait_until(lambda: pet.console.eval(script), timeout=timeout, interval=0.2,
                     what=f"the end of {question}")
    if end[0] != "ai-chat-done":
        raise SystemExit(f"the answer failed: {end}")
    log = pet.console.eval(ANSWER_LOG.replace("REQUEST", json.dumps(request)), timeout=60)
    return {**log, "started": started["at"]}


def start_question(pet, args):
    try:
        pet.console.call("start_pet_ai", args)
        return True
    except CommandError as error:
        if str(error) == "请先扫码登录":
            return False
        raise


def measure_latency(pet, lines, pace):
    log = ask(pet, "latency", f"latency {lines} {pace}", timeout=60 + lines * pace / 1000)
    added = [arrived - int(stamp) / 1e6 for stamp, arrived in log["deltas"]]
    if len(added) != lines:
        raise SystemExit(f"{len(added)} of {lines} fragments arrived")
    # The first lines also pay for the page's first event of the kind; they are kept.
    return summary(added)


def measure_burst(pet, fragments, settle):
    pet.console.eval(START_FRAMES)
    time.sleep(settle)
    pings, stop = [], threading.Event()

    def ping():
        while not stop.is_set():
            started = time.monotonic()
            pet.console.call("test:window", {"label": "main"})
            pings.append((time.monotonic() - started) * 1000)
            time.sleep(0.01)

    burst_started = time.time() * 1000
    pinger = threading.Thread(target=ping)
    pinger.start()
    try:
        log = ask(pet, "burst", f"burst {fragments}", timeout=600)
    finally:
        stop.set()
        pinger.join()
    frames = pet.console.eval(STOP_FRAMES, timeout=60)
    texts = [text for text, _ in log["deltas"]]
    if texts != [f"{index}," for index in range(fragments)]:
        raise SystemExit(f"fragments lost or out of order: {len(texts)} of {fragments} arrived")
    first, last = log["deltas"][0][1], log["deltas"][-1][1]
    origin = pet.console.eval("return performance.timeOrigin;")
    gaps_before, gaps_during = [], []
    for earlier, later in zip(frames, frames[1:]):
        at = origin + later
        if at < burst_started:
            gaps_before.append(later - earlier)
        elif first <= at <= last + 50:
            gaps_during.append(later - earlier)
    return {
        "fragments": fragments,
        "stream_ms": round(last - first, 1),
        "frame_gaps_before_ms": summary(gaps_before) if gaps_before else None,
        "frame_gaps_during_ms": summary(gaps_during) if gaps_during else None,
        "event_loop_ping_ms": summary(pings) if pings else None,
    }


def self_signed_certificate(folder):
    """A key and certificate for localhost and 127.0.0.1, valid for this run only."""
    key, certificate = os.path.join(folder, "key.pem"), os.path.join(folder, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                    "-keyout", key, "-out", certificate], check=True, capture_output=True)
    return key, certificate


def https_service(folder):
    key, certificate = self_signed_certificate(folder)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    service = ThreadingHTTPServer(("127.0.0.1", 0), ChatService)
    service.daemon_threads = True
    service.socket = context.wrap_socket(service.socket, server_side=True)
    threading.Thread(target=service.serve_forever, daemon=True).start()
    return service, certificate


def first_delta_ms(pet, request):
    """Wall time from the call that starts a chat to its first fragment on the page."""
    log = ask(pet, request, "latency 3 0", timeout=60)
    return log["deltas"][0][1] - log["started"]


def measure_first_delta(session, binary, url, certificate, unshared, asks):
    """Time to first fragment for `asks` chats in a row on a fresh pet."""
    session.env["DESKTOP_PET_AI_SERVER_URL"] = url
    session.env["PURRLO_TEST_CA_FILE"] = certificate
    if unshared:
        session.env["PURRLO_TEST_UNSHARED_CALLS"] = "1"
    else:
        session.env.pop("PURRLO_TEST_UNSHARED_CALLS", None)
    pet = Pet(session, binary=binary)
    prepared_login(pet)
    try:
        pet.start(timeout=120)
        pet.wait_page(timeout=60)
        # The saved login loads shortly after start; this first chat waits for it and pays for
        # the pet's first handshake, so it is not counted.
        ask(pet, "login", "latency 1 0", timeout=60)
        times = [first_delta_ms(pet, f"first-{index}") for index in range(asks)]
    finally:
        pet.stop()
        pet.remove_home()
    return {"calls": times, "median": round(statistics.median(times), 2),
            "min": round(min(times), 2), "max": round(max(times), 2)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--lines", type=int, default=400)
    parser.add_argument("--pace", type=float, default=5.0, help="ms between latency lines")
    parser.add_argument("--burst", type=int, default=10000)
    parser.add_argument("--settle", type=float, default=2.0)
    parser.add_argument("--asks", type=int, default=20, help="chats per side, first delta")
    options = parser.parse_args()

    service = ThreadingHTTPServer(("127.0.0.1", 0), ChatService)
    service.daemon_threads = True
    threading.Thread(target=service.serve_forever, daemon=True).start()
    session = DesktopSession()
    session.env.pop("PURRLO_DESKTOP_SESSION", None)
    os.environ.pop("PURRLO_DESKTOP_SESSION", None)
    session.start()
    session.env["DESKTOP_PET_AI_SERVER_URL"] = f"http://127.0.0.1:{service.server_address[1]}"
    pet = Pet(session, binary=os.path.realpath(options.binary))
    prepared_login(pet)
    results = {}
    certificates = tempfile.TemporaryDirectory()
    secure, certificate = https_service(certificates.name)
    secure_url = f"https://localhost:{secure.server_address[1]}"
    try:
        pet.start(timeout=120)
        pet.wait_page(timeout=60)
        results["clock"] = pet.console.eval(CLOCK_OFFSET)
        # One short answer first, so the measured ones find the page and the host warmed up.
        ask(pet, "warm-up", "latency 20 5", timeout=60)
        results["latency_ms"] = measure_latency(pet, options.lines, options.pace)
        results["burst"] = measure_burst(pet, options.burst, options.settle)
        pet.stop()
        pet.remove_home()
        binary = os.path.realpath(options.binary)
        # Two rounds each, alternating, so neither side gets the quieter minutes.
        first = {"shared": [], "unshared": []}
        for _ in range(2):
            for side in ("unshared", "shared"):
                first[side].append(measure_first_delta(session, binary, secure_url, certificate,
                                                       side == "unshared", options.asks))
        results["first_delta_ms"] = first
    finally:
        pet.stop()
        pet.remove_home()
        session.stop()
        service.shutdown()
        secure.shutdown()
        certificates.cleanup()

    latency = results["latency_ms"]
    verdict = "within" if latency["median"] < LATENCY_TARGET_MS else "MISSES"
    print(f"stream line -> page event: median {latency['median']} ms, 99th percentile "
          f"{latency['p99']} ms, longest {latency['max']} ms over {latency['count']} lines "
          f"({verdict} the {LATENCY_TARGET_MS} ms median target)")
    print(f"page clock: Date.now() - performance clock {results['clock']['offset']:.3f} ms, "
          f"resolution {results['clock']['resolution']:.3f} ms")
    burst = results["burst"]
    print(f"burst of {burst['fragments']} fragments: streamed into the page in "
          f"{burst['stream_ms']} ms, all in order")
    for label, key in (("frame gaps before", "frame_gaps_before_ms"),
                       ("frame gaps during", "frame_gaps_during_ms"),
                       ("event-loop ping during", "event_loop_ping_ms")):
        figures = burst[key]
        if figures:
            print(f"  {label:22s} median {figures['median']} ms, 99th percentile "
                  f"{figures['p99']} ms, longest {figures['max']} ms ({figures['count']})")
    print("time to first fragment over https, one chat after another (median of each round of "
          f"{options.asks} calls after the pet's first chat):")
    for side, label in (("unshared", "before: each call resolves and shakes hands anew"),
                        ("shared", "after: names and TLS sessions shared across calls")):
        rounds = results["first_delta_ms"][side]
        medians = ", ".join(f"{round_['median']} ms" for round_ in rounds)
        fastest = ", ".join(f"{round_['min']} ms" for round_ in rounds)
        print(f"  {label:52s} medians {medians}; fastest {fastest}")
    print(json.dumps({"benchmark": "ai_chat", **results}))


if __name__ == "__main__":
    main()
