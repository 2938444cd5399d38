#!/usr/bin/env python3
"""A local stand-in for the AI service and the media host, for demos and desktop tests.

Serves the desktop login on 127.0.0.1 only: login sessions that become "authorized" after a few
polls, tokens bound to the polling device with platform "macos", and a VIP user profile. Faults
can be switched on at start (--fault) or while running (POST /__fake__/faults); see README.md.

    python3 tools/fake-cloud/fake_cloud.py --port 8765
"""

import argparse
import base64
import json
import secrets
import socket
import sys
import threading
import time
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote

ROUTES = ("start", "poll", "user")
FAULTS = {
    "503": "HTTP 503 Service Unavailable",
    "401": "HTTP 401 Unauthorized",
    "envelope-error": "envelope status 500 with a message",
    "token-invalid": "envelope status 110002 (token no longer valid)",
    "bad-envelope": "an envelope without its \"msg\" member",
    "garbage": "a body that is not JSON",
    "truncate": "a body shorter than its Content-Length",
    "reset": "the connection reset before any answer",
    "stall": "no answer for 30 s",
}
STALL_SECONDS = 30


def base64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def make_token(device_id, uid, platform="macos"):
    header = base64url(json.dumps({"alg": "HS256", "typ": "JWT"}).encode())
    claims = {"device_id": device_id, "platform": platform, "uid": uid,
              "iat": int(time.time()), "jti": secrets.token_hex(8)}
    payload = base64url(json.dumps(claims, separators=(",", ":")).encode())
    return f"{header}.{payload}.{base64url(secrets.token_bytes(32))}"


def envelope(data, status=200, msg="ok"):
    return {"status": status, "msg": msg, "data": data}


class Cloud:
    """Everything the fake remembers; one lock guards it all."""

    def __init__(self, authorize_after, token_platform):
        self.lock = threading.Lock()
        self.authorize_after = authorize_after
        self.token_platform = token_platform
        self.sessions = {}
        self.tokens = {}  # token -> uid
        self.faults = {}  # route -> {"kind": ..., "times": remaining or None}
        self.requests = []  # (method, path) in arrival order

    def set_fault(self, route, kind, times=None):
        if route not in ROUTES + ("all",):
            raise ValueError(f"unknown route {route!r}; one of {', '.join(ROUTES)} or all")
        if kind not in FAULTS and kind != "none":
            raise ValueError(f"unknown fault {kind!r}; one of {', '.join(FAULTS)} or none")
        for name in (ROUTES if route == "all" else (route,)):
            if kind == "none":
                self.faults.pop(name, None)
            else:
                self.faults[name] = {"kind": kind, "times": times}

    def take_fault(self, route):
        fault = self.faults.get(route)
        if not fault:
            return None
        if fault["times"] is not None:
            fault["times"] -= 1
            if fault["times"] <= 0:
                del self.faults[route]
        return fault["kind"]

    def state(self):
        return {
            "sessions": {sid: {key: value for key, value in session.items() if key != "poll_token"}
                         for sid, session in self.sessions.items()},
            "tokens": len(self.tokens),
            "faults": self.faults,
            "requests": self.requests[-200:],
        }


class Handler(BaseHTTPRequestHandler):
    server_version = "fake-cloud/1"
    protocol_version = "HTTP/1.1"

    @property
    def cloud(self):
        return self.server.cloud

    def log_message(self, format, *args):
        if self.server.verbose:
            sys.stderr.write("fake-cloud: " + (format % args) + "\n")

    def read_json(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        try:
            return json.loads(raw or b"{}")
        except ValueError:
            return None

    def send_json(self, value, status=200):
        body = json.dumps(value, ensure_ascii=False).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def send_fault(self, kind):
        """Acts out a fault; answers False when the route should go on normally."""
        if kind == "503":
            self.send_json(envelope(None, 503, "service unavailable"), 503)
        elif kind == "401":
            self.send_json(envelope(None, 401, "unauthorized"), 401)
        elif kind == "envelope-error":
            self.send_json(envelope(None, 500, "服务维护中，请稍后再试"))
        elif kind == "token-invalid":
            self.send_json(envelope(None, 110002, "登录已失效"))
        elif kind == "bad-envelope":
            self.send_json({"status": 200, "data": {}})
        elif kind == "garbage":
            body = b"<html>502 Bad Gateway</html>"
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif kind == "truncate":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", "4096")
            self.end_headers()
            self.wfile.write(b'{"status":200,"msg":"ok","da')
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
        elif kind == "reset":
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                       b"\x01\x00\x00\x00\x00\x00\x00\x00")
            self.close_connection = True
        elif kind == "stall":
            self.server.stop_event.wait(STALL_SECONDS)
            self.close_connection = True
        return True

    def route(self, method):
        path = self.path.split("?", 1)[0]
        with self.cloud.lock:
            self.cloud.requests.append((method, path))
        parts = [unquote(part) for part in path.strip("/").split("/")]
        if parts[:1] == ["__fake__"]:
            return self.control(method, parts[1:])
        if method == "POST" and parts == ["api", "desktop-login", "sessions"]:
            return self.guarded("start", self.start_session)
        if (method == "POST" and len(parts) == 5 and parts[:3] == ["api", "desktop-login", "sessions"]
                and parts[4] == "exchange"):
            return self.guarded("poll", lambda: self.exchange(parts[3]))
        if method == "GET" and parts == ["api", "user"]:
            return self.guarded("user", self.user)
        self.send_json(envelope(None, 404, f"no route for {method} {path}"), 404)

    def guarded(self, route, action):
        with self.cloud.lock:
            fault = self.cloud.take_fault(route)
        if fault:
            self.send_fault(fault)
        else:
            action()

    def start_session(self):
        body = self.read_json()
        if not isinstance(body, dict) or not isinstance(body.get("device_id"), str):
            return self.send_json(envelope(None, 400, "缺少设备标识"))
        session_id = str(uuid.uuid4())
        session = {
            "session_id": session_id,
            "poll_token": secrets.token_urlsafe(24),
            "display_code": f"{secrets.randbelow(10**6):06d}",
            "device_name": str(body.get("device_name", "")),
            "device_id": body["device_id"],
            "platform": body.get("platform"),
            "expires_at": int(time.time()) + 300,
            "polls": 0,
            "state": "pending",
        }
        with self.cloud.lock:
            self.cloud.sessions[session_id] = session
        data = {key: session[key] for key in
                ("session_id", "poll_token", "display_code", "device_name", "expires_at")}
        data["qr_content"] = f"purrlo://desktop-login?session={session_id}&code={session['display_code']}"
        self.send_json(envelope(data))

    def exchange(self, session_id):
        body = self.read_json()
        with self.cloud.lock:
            session = self.cloud.sessions.get(session_id)
            if session is None:
                return self.send_json(envelope(None, 404, "登录会话不存在"))
            if not isinstance(body, dict) or body.get("poll_token") != session["poll_token"]:
                return self.send_json(envelope(None, 403, "登录会话校验失败"))
            if body.get("device_id") != session["device_id"]:
                return self.send_json(envelope(None, 403, "设备与登录会话不符"))
            session["polls"] += 1
            data = {"expires_time": session["expires_at"]}
            if session["state"] == "authorized":
                session["state"] = "consumed"
            elif session["state"] in ("pending", "scanned"):
                if session["polls"] > self.cloud.authorize_after:
                    session["state"] = "authorized"
                    uid = "fake-user-1"
                    token = make_token(session["device_id"], uid, self.cloud.token_platform)
                    self.cloud.tokens[token] = uid
                    data.update({"token": token, "uid": uid})
                elif session["polls"] > 1:
                    session["state"] = "scanned"
            data["status"] = session["state"]
        self.send_json(envelope(data))

    def user(self):
        authorization = self.headers.get("Authorization", "")
        token = authorization[len("Bearer "):] if authorization.startswith("Bearer ") else ""
        with self.cloud.lock:
            uid = self.cloud.tokens.get(token)
        if uid is None:
            return self.send_json(envelope(None, 401, "unauthorized"), 401)
        self.send_json(envelope({"uid": uid, "nickname": "小橘的主人", "avatar": "",
                                 "is_vip": True}))

    def control(self, method, parts):
        with self.cloud.lock:
            if method == "GET" and parts == ["state"]:
                return self.send_json(self.cloud.state())
            if method == "POST" and parts == ["faults"]:
                body = self.read_json()
                if not isinstance(body, dict):
                    return self.send_json({"error": "expected {route: fault}"}, 400)
                try:
                    for route, fault in body.items():
                        kind, times = fault, None
                        if isinstance(fault, dict):
                            kind, times = fault.get("kind"), fault.get("times")
                        self.cloud.set_fault(route, kind, times)
                except ValueError as error:
                    return self.send_json({"error": str(error)}, 400)
                return self.send_json({"faults": self.cloud.faults})
            if method == "DELETE" and parts == ["faults"]:
                self.cloud.faults.clear()
                return self.send_json({"faults": {}})
            if method == "POST" and parts == ["revoke"]:
                self.cloud.tokens.clear()
                return self.send_json({"revoked": True})
        self.send_json({"error": "unknown control request"}, 404)

    def do_GET(self):
        self.route("GET")

    def do_POST(self):
        self.route("POST")

    def do_DELETE(self):
        self.route("DELETE")


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def parse_fault(text):
    route, _, kind = text.partition("=")
    if not kind:
        raise argparse.ArgumentTypeError("a fault is ROUTE=KIND, for example start=503")
    return route, kind


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=8765, help="0 picks a free port")
    parser.add_argument("--authorize-after", type=int, default=2,
                        help="polls answered pending/scanned before the session is authorized")
    parser.add_argument("--token-platform", default="macos",
                        help="the platform claim of issued tokens (try 'windows' to see a refusal)")
    parser.add_argument("--fault", action="append", type=parse_fault, default=[],
                        metavar="ROUTE=KIND",
                        help=f"routes: {', '.join(ROUTES)}, all; kinds: {', '.join(FAULTS)}")
    parser.add_argument("--verbose", action="store_true", help="log every request to stderr")
    args = parser.parse_args(argv)

    cloud = Cloud(args.authorize_after, args.token_platform)
    for route, kind in args.fault:
        try:
            cloud.set_fault(route, kind)
        except ValueError as error:
            parser.error(str(error))
    server = Server(("127.0.0.1", args.port), Handler)
    server.cloud = cloud
    server.verbose = args.verbose
    server.stop_event = threading.Event()
    print(f"fake-cloud listening on http://127.0.0.1:{server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.stop_event.set()
        server.server_close()


if __name__ == "__main__":
    main()
