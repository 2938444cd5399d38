#!/usr/bin/env python3
"""A local stand-in for the AI service and the media host, for demos and desktop tests.

Serves on 127.0.0.1 only: the desktop login (sessions that become "authorized" after a few polls,
tokens bound to the polling device with platform "macos", a VIP user profile), a streamed chat
with pet-event evidence, conversations with history, uploads, typing care, cameras with
snapshots, and with --update-program an update of the program, signed. Faults can be switched on at start (--fault) or while running (POST
/__fake__/faults); see README.md.

    python3 tools/fake-cloud/fake_cloud.py --port 8765
"""

import argparse
import base64
import hashlib
import io
import json
import os
import queue
import random
import ssl
import struct
import zlib
import secrets
import select
import socket
import sys
import threading
import time
import uuid
import zipfile
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
import email.policy
from email.parser import BytesParser
from urllib.parse import parse_qs, unquote

import media_host
import updates

ROUTES = ("start", "poll", "user", "chat", "conversations", "history", "upload", "typing-care",
          "cameras", "playback", "manifest", "pack", "update-manifest", "update")
# Faults of the chat stream only; "after" (cut) and "delay" (trickle) tune them.
STREAM_FAULTS = {
    "cut": "the stream ends after `after` fragments (default 2) without [DONE]",
    "error-item": "an item whose \"error\" is a string, after one fragment",
    "403": "HTTP 403 (membership required)",
    "stall": "one fragment, then silence for 30 s",
    "trickle": "one fragment every `delay` seconds (default 1)",
    "deep-evidence": "one fragment, then an item whose petEventEvidence nests `depth` arrays "
                     "(default 100000), then [DONE]",
    "trickle-line": "one fragment, then a data line sent one byte every `delay` seconds "
                    "(default 0.2) that never ends; the moment the pet closes it is kept",
}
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
    "deep-json": "a JSON body of arrays nested 100 000 deep",
}
# Faults of the animation packs (route "pack"). The first three change what is announced or built
# and stay on until cleared; the others act on archive downloads and count down with `times`.
PACK_FAULTS = {
    "wrong-hash": "the manifest announces a SHA-256 that does not match the archive",
    "seven-actions": "archives and bundles leave out the action \"alert\"",
    "zip-slip": "archives carry an extra entry named ../escaped.png",
    "cut": "the archive transfer stops after `after` bytes (default 65536) with a reset",
    "full-200": "a request with a Range gets 200 and the whole archive",
    "shifted-range": "a ranged answer's Content-Range starts one byte after the asked offset",
    "slow": "the archive trickles: one 64 KiB piece every `delay` seconds (default 0.05)",
}
PACK_CONTENT_FAULTS = ("wrong-hash", "seven-actions", "zip-slip")
# Stays on until cleared, like the content faults.
PACK_FAULTS["endless"] = ("the manifest announces every archive as 1000 bytes, and archives have "
                          "no Content-Length and never end")
PACK_CONTENT_FAULTS += ("endless",)
ENDLESS_ANNOUNCED_BYTES = 1000
DEEP_JSON_LEVELS = 100_000
ACTIONS = ("idle", "walk", "petting", "sleep", "eat", "drink", "play", "alert")
FRAMES_PER_ACTION = 124
ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
# Stock frames of the pet window, by pack revision: even revisions draw the cat, odd ones the dog.
STOCK_FRAME_FOLDERS = (
    ("pages/public/pet/varidora/petting", "pages/public/pet/varidora/typing-h3"),
    ("pages/public/pet-frames-dog/varidora-dog/idle",
     "pages/public/pet-frames-dog/varidora-dog/typing-h3"),
)
STALL_SECONDS = 30
UPLOAD_LIMIT = 100 * 1024 * 1024
# The largest request body the fake reads: an upload's file with its multipart framing.
BODY_LIMIT = UPLOAD_LIMIT + 65536

PETS = [
    {"conversation_id": "conv-cat-1", "pet_identity_id": "pet-cat-1", "nickname": "小橘",
     "pet_type": "cat", "breed": "橘猫", "avatar": "", "media_items": [
         {"type": "image", "url": "/media/avatars/pet-cat-1.png"}]},
    {"conversation_id": "conv-dog-1", "pet_identity_id": "pet-dog-1", "nickname": "豆豆",
     "pet_type": "dog", "breed": "柯基", "avatar": "/media/avatars/pet-dog-1.png"},
]
CAMERAS = [
    {"camera_id": "c0ffee01-0001", "camera_name": "客厅", "online": True},
    {"camera_id": "c0ffee01-0002", "camera_name": "阳台", "online": False},
]
# The cameras' live stream: a sliding window over the committed segments, looping forever.
HLS_DIRECTORY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "hls")
HLS_SEGMENT_COUNT = 6
HLS_SEGMENT_SECONDS = 1
HLS_WINDOW = 4
UPLOAD_TYPES = {"image/jpeg": "jpg", "image/png": "png", "image/gif": "gif", "image/bmp": "bmp",
                "image/webp": "webp", "video/mp4": "mp4", "video/quicktime": "mov",
                "video/x-m4v": "m4v", "video/webm": "webm"}


def png(width, height, rgb):
    """A solid-colour PNG, so snapshots need no image library."""
    row = b"\x00" + bytes(rgb) * width
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(row * height)) + chunk(b"IEND", b""))


def segment_file(number):
    return os.path.join(HLS_DIRECTORY, f"segment-{number % HLS_SEGMENT_COUNT}.ts")


def live_playlist(elapsed_seconds):
    """The live playlist at a moment: the last few segments of an endless loop. Each return to
    the first segment restarts the time stamps, so it is marked as a discontinuity."""
    first = int(elapsed_seconds // HLS_SEGMENT_SECONDS)
    lines = ["#EXTM3U", "#EXT-X-VERSION:3", f"#EXT-X-TARGETDURATION:{HLS_SEGMENT_SECONDS}",
             f"#EXT-X-MEDIA-SEQUENCE:{first}",
             f"#EXT-X-DISCONTINUITY-SEQUENCE:{first // HLS_SEGMENT_COUNT}"]
    for number in range(first, first + HLS_WINDOW):
        if number != first and number % HLS_SEGMENT_COUNT == 0:
            lines.append("#EXT-X-DISCONTINUITY")
        lines += [f"#EXTINF:{HLS_SEGMENT_SECONDS:.3f},", f"segment-{number}.ts"]
    return "\n".join(lines) + "\n"


def stock_frames(revision):
    """The stock PNG files a pack revision draws its frames from, in a fixed order."""
    files = []
    for folder in STOCK_FRAME_FOLDERS[revision % len(STOCK_FRAME_FOLDERS)]:
        path = os.path.join(ROOT, folder)
        files += [os.path.join(path, name) for name in sorted(os.listdir(path))
                  if name.endswith(".png")]
    return files


def pack_frame(pack, action_index, frame_index):
    """One frame of a pack: a stock frame, or with frames "tiny" a small solid PNG, or with a
    frame size set, that many incompressible bytes after a PNG signature."""
    if pack.get("frame_bytes"):
        seed = (pack["revision"] * 8 + action_index) * 1000 + frame_index
        return b"\x89PNG\r\n\x1a\n" + random.Random(seed).randbytes(pack["frame_bytes"] - 8)
    if pack["frames"] == "tiny":
        return png(8, 8, ((pack["revision"] * 97) % 256, action_index * 30, frame_index * 2))
    files = stock_frames(pack["revision"])
    with open(files[(frame_index + action_index * 17) % len(files)], "rb") as frame:
        return frame.read()


def build_zip(pack, actions, content_faults):
    """A stored ZIP of frames/<action>/<NNNN>.png for the given actions."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_STORED) as archive:
        for action in actions:
            if "seven-actions" in content_faults and action == "alert":
                continue
            index = ACTIONS.index(action)
            for frame in range(FRAMES_PER_ACTION):
                info = zipfile.ZipInfo(f"frames/{action}/{frame + 1:04d}.png", (2024, 1, 1, 0, 0, 0))
                archive.writestr(info, pack_frame(pack, index, frame))
        if "zip-slip" in content_faults:
            archive.writestr(zipfile.ZipInfo("../escaped.png", (2024, 1, 1, 0, 0, 0)), b"escaped")
    return buffer.getvalue()


def now_ms():
    return int(time.time() * 1000)


def evidence_for(conversation_id, origin):
    """The evidence of one answer, spelt as the chat window reads it; its addresses are absolute
    on `origin`, the media host."""
    return {"events": [{
        "eventId": f"evt-{secrets.token_hex(4)}",
        "eventType": "eat",
        "title": "刚刚吃了猫粮",
        "occurredAt": int(time.time()) - 120,
        "imageUrl": origin + "/media/snapshots/c0ffee01-0001.png",
        "videoUrl": origin + "/media/clips/evt-demo.mp4",
        "conversationId": conversation_id,
    }]}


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

    def __init__(self, authorize_after, token_platform, require_scan=False):
        self.lock = threading.Lock()
        self.authorize_after = authorize_after
        # Sessions wait for /__fake__/scan with their exact QR content, as a phone would.
        self.require_scan = require_scan
        self.token_platform = token_platform
        self.sessions = {}
        self.tokens = {}  # token -> uid
        self.faults = {}  # route -> {"kind": ..., "times": remaining or None, options}
        self.requests = []  # (method, path) in arrival order
        self.history = {pet["conversation_id"]: [] for pet in PETS}
        self.uploads = {}  # path -> (content type, bytes)
        self.pack = {"form": "archive", "envelope": "wrapped", "version": "v1", "revision": 0,
                     "frames": "stock"}
        self.archives = {}  # (key...) -> bytes, built on first use
        self.ready_listeners = []  # one queue.Queue per open animation-event stream
        self.archive_requests = []  # [path, Range header or None] in arrival order
        self.update_downloads = 0  # requests for the update package
        self.chat_closed = []  # time.monotonic() when the pet closed a trickling line

    def set_fault(self, route, kind, times=None, **options):
        if route not in ROUTES + ("all",):
            raise ValueError(f"unknown route {route!r}; one of {', '.join(ROUTES)} or all")
        known = (set(FAULTS) | (set(STREAM_FAULTS) if route == "chat" else set())
                 | (set(PACK_FAULTS) if route == "pack" else set())
                 | (set(updates.UPDATE_FAULTS) if route == "update" else set()))
        if kind not in known and kind != "none":
            raise ValueError(f"unknown fault {kind!r}; one of {', '.join(sorted(known))} or none")
        for name in (ROUTES if route == "all" else (route,)):
            if kind == "none":
                self.faults.pop(name, None)
            else:
                self.faults[name] = {"kind": kind, "times": times, **options}

    def peek_fault(self, route):
        fault = self.faults.get(route)
        return dict(fault) if fault else None

    def take_fault(self, route):
        """The fault for this request, as a dict with its options, or None."""
        fault = self.faults.get(route)
        if not fault:
            return None
        taken = dict(fault)
        if fault["times"] is not None:
            fault["times"] -= 1
            if fault["times"] <= 0:
                del self.faults[route]
        return taken

    def content_faults(self):
        fault = self.faults.get("pack")
        return (fault["kind"],) if fault and fault["kind"] in PACK_CONTENT_FAULTS else ()

    def archive(self, name):
        """The bytes of "frames" (the whole pack) or of one action's bundle; callers hold the lock."""
        faults = self.content_faults()
        key = (name, self.pack["revision"], self.pack["frames"], self.pack.get("frame_bytes"),
               faults)
        if key not in self.archives:
            actions = ACTIONS if name == "frames" else (name,)
            self.archives[key] = build_zip(self.pack, actions, faults)
        return self.archives[key]

    def manifest(self, pet_identity_id):
        """The pack manifest for a pet, or None when the fake serves no packs."""
        form, version = self.pack["form"], self.pack["version"]
        if form == "none":
            return None
        base = f"/packs/{pet_identity_id}/{version}/r{self.pack['revision']}"

        def described(name):
            data = self.archive(name)
            sha256 = hashlib.sha256(data).hexdigest()
            if "wrong-hash" in self.content_faults():
                sha256 = hashlib.sha256(data + b"!").hexdigest()
            size = len(data)
            if "endless" in self.content_faults():
                size = ENDLESS_ANNOUNCED_BYTES
            return {"url": f"{base}/{name}.zip", "sha256": sha256, "sizeBytes": size}

        manifest = {"animationVersion": version, "jobId": f"job-{pet_identity_id}-{version}"}
        if form == "bundles":
            manifest["complete"] = False
            manifest["actionBundles"] = {
                action: described(action) for action in ACTIONS
                if not ("seven-actions" in self.content_faults() and action == "alert")}
        else:
            manifest["complete"] = True
            manifest["frameBundle"] = described("frames")
        return manifest

    def take_transfer_fault(self, route="pack", content_faults=PACK_CONTENT_FAULTS):
        """The route's fault for one download; content faults are no transfer faults."""
        fault = self.faults.get(route)
        if not fault or fault["kind"] in content_faults:
            return None
        return self.take_fault(route)

    def announce_ready(self, event):
        for listener in self.ready_listeners:
            listener.put(event)

    def state(self):
        return {
            "sessions": {sid: {key: value for key, value in session.items() if key != "poll_token"}
                         for sid, session in self.sessions.items()},
            "tokens": len(self.tokens),
            "faults": self.faults,
            "pack": self.pack,
            "archive_requests": self.archive_requests[-200:],
            "update_downloads": self.update_downloads,
            "requests": self.requests[-200:],
            "chat_closed": self.chat_closed,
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

    def read_body(self):
        self.body_taken = True
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def drain_body(self):
        """Reads a body the route left unread (a fault, an unknown path). Left in the connection,
        it would be taken for the start of the client's next request on it."""
        if getattr(self, "body_taken", True) or self.close_connection:
            return
        if self.body_too_large():
            self.close_connection = True
        else:
            self.read_body()

    def body_too_large(self):
        return int(self.headers.get("Content-Length") or 0) > BODY_LIMIT

    def read_json(self):
        raw = self.read_body()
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
        elif kind == "deep-json":
            body = b"[" * DEEP_JSON_LEVELS + b"]" * DEEP_JSON_LEVELS
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        return True

    def route(self, method):
        path = self.path.split("?", 1)[0]
        with self.cloud.lock:
            self.cloud.requests.append((method, path))
        parts = [unquote(part) for part in path.strip("/").split("/")]
        if method == "GET" and parts == ["__fake__", "media-requests"]:
            return self.send_json(self.server.media_requests.snapshot())
        if method == "GET" and media_host.serve_evidence(self, parts, path, png):
            return
        if updates.serve_update(self, method, parts, STALL_SECONDS):
            return
        if parts[:1] == ["__fake__"]:
            return self.control(method, parts[1:])
        if method == "POST" and parts == ["api", "desktop-login", "sessions"]:
            return self.guarded("start", self.start_session)
        if (method == "POST" and len(parts) == 5 and parts[:3] == ["api", "desktop-login", "sessions"]
                and parts[4] == "exchange"):
            return self.guarded("poll", lambda: self.exchange(parts[3]))
        if method == "GET" and parts == ["api", "user"]:
            return self.guarded("user", self.user)
        if method == "POST" and parts == ["chat"]:
            return self.signed_in(self.chat, status=401)
        if method == "GET" and parts == ["api", "chat", "conversations"]:
            return self.guarded("conversations", lambda: self.signed_in(self.conversations))
        if method == "GET" and parts == ["session"]:
            return self.guarded("history", lambda: self.signed_in(self.session_history))
        if (method == "POST" and len(parts) == 5 and parts[:3] == ["api", "chat", "conversations"]
                and parts[4] == "typing-care"):
            return self.guarded("typing-care", lambda: self.signed_in(
                lambda: self.typing_care(parts[3])))
        if method == "POST" and parts == ["api", "upload", "media"]:
            return self.guarded("upload", lambda: self.signed_in(self.upload))
        if method == "GET" and parts == ["api", "app", "cameras"]:
            return self.guarded("cameras", lambda: self.signed_in(self.cameras, status=401))
        if (method == "GET" and len(parts) == 5 and parts[:3] == ["api", "app", "cameras"]
                and parts[4] == "playback"):
            return self.guarded("playback", lambda: self.signed_in(
                lambda: self.playback(parts[3]), status=401))
        if (method == "GET" and len(parts) == 4 and parts[:2] == ["api", "pet-animations"]
                and parts[3] == "manifest"):
            return self.guarded("manifest", lambda: self.signed_in(
                lambda: self.pack_manifest(parts[2]), status=401))
        if method == "GET" and parts == ["api", "pet-animation-events"]:
            return self.signed_in(self.animation_events, status=401)
        if method == "GET" and len(parts) == 5 and parts[0] == "packs" and parts[4].endswith(".zip"):
            return self.signed_in(lambda: self.pack_archive(parts[4][:-4]), status=401)
        if method == "GET" and parts[:2] == ["media", "snapshots"] and len(parts) == 3:
            return self.snapshot(parts[2])
        if method == "GET" and parts[:1] == ["uploads"]:
            return self.uploaded(path)
        if method == "GET" and parts[:2] == ["media", "live"] and len(parts) == 4:
            return self.live_stream(parts[2], parts[3])
        self.send_json(envelope(None, 404, f"no route for {method} {path}"), 404)

    def guarded(self, route, action):
        with self.cloud.lock:
            fault = self.cloud.take_fault(route)
        if fault:
            self.send_fault(fault["kind"])
        else:
            action()

    def signed_in(self, action, status=200):
        """Runs the action for a token this fake issued; otherwise the service's rejection."""
        authorization = self.headers.get("Authorization", "")
        token = authorization[len("Bearer "):] if authorization.startswith("Bearer ") else ""
        with self.cloud.lock:
            known = token in self.cloud.tokens
        if not known:
            if status == 401:
                return self.send_json(envelope(None, 401, "unauthorized"), 401)
            return self.send_json(envelope(None, 110002, "登录已失效"))
        action()

    def query(self):
        return parse_qs(self.path.split("?", 1)[1] if "?" in self.path else "")

    # Custom animation packs: manifests, archives with byte ranges, ready notices.

    def pack_manifest(self, pet_identity_id):
        with self.cloud.lock:
            manifest = self.cloud.manifest(pet_identity_id)
            wrapped = self.cloud.pack["envelope"] == "wrapped"
        if manifest is None:
            return self.send_json(envelope(None, 404, "no animation pack"), 404)
        self.send_json(envelope(manifest) if wrapped else manifest)

    def pack_archive(self, name):
        if name != "frames" and name not in ACTIONS:
            return self.send_json(envelope(None, 404, "no such archive"), 404)
        with self.cloud.lock:
            endless = "endless" in self.cloud.content_faults()
        if endless:
            return self.send_endless()
        with self.cloud.lock:
            data = self.cloud.archive(name)
            fault = self.cloud.take_transfer_fault()
            self.cloud.archive_requests.append([self.path, self.headers.get("Range")])
        kind = fault["kind"] if fault else None
        start = 0
        ranged = self.headers.get("Range", "").startswith("bytes=") and kind != "full-200"
        if ranged:
            try:
                start = min(int(self.headers["Range"][len("bytes="):].split("-", 1)[0]), len(data))
            except ValueError:
                ranged = False
        body = data[start:]
        if ranged:
            claimed = start + 1 if kind == "shifted-range" else start
            self.send_response(206)
            self.send_header("Content-Range", f"bytes {claimed}-{len(data) - 1}/{len(data)}")
        else:
            self.send_response(200)
        self.send_header("Content-Type", "application/zip")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Accept-Ranges", "bytes")
        self.end_headers()
        limit = int(fault.get("after", 65536)) if kind == "cut" else None
        delay = float(fault.get("delay", 0.05)) if kind == "slow" else 0
        sent = 0
        try:
            while sent < len(body):
                piece = body[sent:sent + 65536]
                if limit is not None and sent + len(piece) > limit:
                    self.wfile.write(piece[:limit - sent])
                    self.wfile.flush()
                    self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                               b"\x01\x00\x00\x00\x00\x00\x00\x00")
                    self.close_connection = True
                    return
                self.wfile.write(piece)
                sent += len(piece)
                if delay and self.server.stop_event.wait(delay):
                    return
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def send_endless(self):
        """An archive answer without a length that goes on until the client leaves (1 GiB at
        most)."""
        with self.cloud.lock:
            self.cloud.archive_requests.append([self.path, self.headers.get("Range")])
        self.send_response(200)
        self.send_header("Content-Type", "application/zip")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        piece = b"PK" * 32768
        try:
            for _ in range((1 << 30) // len(piece)):
                if self.server.stop_event.is_set():
                    return
                self.wfile.write(piece)
        except (BrokenPipeError, ConnectionResetError):
            return

    def animation_events(self):
        listener = queue.Queue()
        with self.cloud.lock:
            self.cloud.ready_listeners.append(listener)
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream; charset=utf-8")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        try:
            self.stream_line({"type": "connected"})
            while not self.server.stop_event.is_set():
                try:
                    event = listener.get(timeout=15)
                except queue.Empty:
                    self.wfile.write(b": keep-alive\n\n")
                    self.wfile.flush()
                    continue
                if event is None:
                    return
                self.stream_line(event)
        except (BrokenPipeError, ConnectionResetError):
            return
        finally:
            with self.cloud.lock:
                self.cloud.ready_listeners.remove(listener)

    # Chat: a server-sent event stream, one fragment per character.

    def stream_line(self, item):
        text = item if isinstance(item, str) else json.dumps(item, ensure_ascii=False)
        self.wfile.write(f"data: {text}\n\n".encode())
        self.wfile.flush()

    def trickle_line(self, delay):
        """A data line that never ends, one byte at a time; notes when the pet hangs up."""
        self.wfile.write(b"data: ")
        self.wfile.flush()
        connection = self.connection
        while not self.server.stop_event.is_set():
            readable, _, _ = select.select([connection], [], [], delay)
            if readable:
                try:
                    closed = connection.recv(1, socket.MSG_PEEK) == b""
                except OSError:
                    closed = True
                if closed:
                    with self.cloud.lock:
                        self.cloud.chat_closed.append(time.monotonic())
                    return
            self.wfile.write(b"x")
            self.wfile.flush()

    def chat(self):
        body = self.read_json() or {}
        question = str(body.get("message", ""))
        conversation_id = str(body.get("conversation_id", ""))
        with self.cloud.lock:
            fault = self.cloud.take_fault("chat")
        kind = fault["kind"] if fault else None
        if kind == "403":
            return self.send_json(envelope(None, 403, "需要会员"), 403)
        if kind in FAULTS:
            return self.send_fault(kind)
        answer = f"喵～我听到你说「{question}」啦，我在这儿陪着你。"
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream; charset=utf-8")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        self.wfile.write(b": fake-cloud stream\n\nevent: message\n")
        fragments = list(answer)
        cut_after = int(fault.get("after", 2)) if kind == "cut" else None
        delay = float(fault.get("delay", 1)) if kind == "trickle" else 0
        sent = []
        try:
            for index, fragment in enumerate(fragments):
                if cut_after is not None and index >= cut_after:
                    return
                if kind == "error-item" and index == 1:
                    return self.stream_line({"error": "模型暂时不可用"})
                if kind == "stall" and index == 1:
                    self.server.stop_event.wait(STALL_SECONDS)
                    return
                if kind == "deep-evidence" and index == 1:
                    depth = int(fault.get("depth", 100000))
                    self.stream_line('{"petEventEvidence":' + "[" * depth + "]" * depth + "}")
                    break
                if kind == "trickle-line" and index == 1:
                    return self.trickle_line(float(fault.get("delay", 0.2)))
                if delay:
                    self.server.stop_event.wait(delay)
                self.stream_line({"choices": [{"delta": {"content": fragment}}]})
                sent.append(fragment)
            if any(word in question for word in ("视频", "刚才", "evidence")):
                evidence = evidence_for(conversation_id, self.server.evidence_origin)
                self.stream_line({"choices": [{"delta": {}}], "petEventEvidence": evidence})
            self.stream_line("[DONE]")
        except (BrokenPipeError, ConnectionResetError):
            return
        finally:
            self.remember(conversation_id, question, "".join(sent), body.get("image", ""),
                          body.get("media_type", ""))

    def remember(self, conversation_id, question, answer, image, media_type):
        with self.cloud.lock:
            history = self.cloud.history.setdefault(conversation_id, [])
            history.append({"id": f"m-{secrets.token_hex(4)}", "role": "user", "content": question,
                            "created_at": now_ms(), "image": image or "",
                            "media_type": media_type or ""})
            if answer:
                history.append({"id": f"m-{secrets.token_hex(4)}", "role": "assistant",
                                "content": answer, "created_at": now_ms()})

    # Conversations, history, typing care and uploads.

    def conversations(self):
        with self.cloud.lock:
            items = [dict(pet, unread_count=0) for pet in PETS]
        self.send_json(envelope({"list": items}))

    def session_history(self):
        conversation_id = (self.query().get("conversation_id") or [""])[0]
        with self.cloud.lock:
            messages = list(self.cloud.history.get(conversation_id, []))
        pet = next((pet for pet in PETS if pet["conversation_id"] == conversation_id), None)
        greeting = f"我是{pet['nickname']}，今天想聊点什么？" if pet and not messages else ""
        self.send_json({"messages": messages, "greeting": greeting})

    def typing_care(self, conversation_id):
        body = self.read_json()
        if not isinstance(body, dict) or not isinstance(body.get("content"), str):
            return self.send_json(envelope(None, 400, "缺少关怀内容"))
        with self.cloud.lock:
            if conversation_id not in self.cloud.history:
                return self.send_json(envelope(None, 404, "会话不存在"))
            self.cloud.history[conversation_id].append({
                "id": f"care-{body.get('trigger_id', '')}", "role": "assistant",
                "content": body["content"], "created_at": now_ms(),
                "meta": {"kind": "typing_care"}})
        self.send_json(envelope({"content": body["content"]}))

    def upload(self):
        if self.body_too_large():
            self.close_connection = True
            return self.send_json(envelope(None, 413, "文件太大"), 413)
        raw = self.read_body()
        message = BytesParser(policy=email.policy.HTTP).parsebytes(
            b"Content-Type: " + self.headers.get("Content-Type", "").encode() + b"\r\n\r\n" + raw)
        for part in message.iter_parts() if message.is_multipart() else []:
            if part.get_param("name", header="content-disposition") != "pics":
                continue
            content_type = part.get_content_type()
            extension = UPLOAD_TYPES.get(content_type)
            if extension is None:
                return self.send_json(envelope(None, 415, "不支持的文件类型"))
            path = f"/uploads/{uuid.uuid4().hex}.{extension}"
            with self.cloud.lock:
                self.cloud.uploads[path] = (content_type, part.get_payload(decode=True) or b"")
            return self.send_json(envelope({"url": path}))
        self.send_json(envelope(None, 400, "缺少文件"))

    def uploaded(self, path):
        with self.cloud.lock:
            found = self.cloud.uploads.get(path)
        if found is None:
            return self.send_json(envelope(None, 404, "no such upload"), 404)
        self.send_bytes(found[1], found[0])

    # Cameras (the media host's paths, served here too).

    def media_address(self, path):
        return self.server.media_origin + path if self.server.media_origin else path

    def cameras(self):
        self.send_json([dict(camera, snapshot_url=self.media_address(
            f"/media/snapshots/{camera['camera_id']}.png")) for camera in CAMERAS])

    def playback(self, camera_id):
        if not any(camera["camera_id"] == camera_id for camera in CAMERAS):
            return self.send_json({"error": "no such camera"}, 404)
        self.send_json({
            "primary": {"url": self.media_address(f"/media/live/{camera_id}/webrtc")},
            "fallback": {"url": self.media_address(f"/media/live/{camera_id}/index.m3u8")},
            "snapshot_url": self.media_address(f"/media/snapshots/{camera_id}.png"),
        })

    def snapshot(self, name):
        camera_id = name[:-4] if name.endswith(".png") else name
        if not any(camera["camera_id"] == camera_id for camera in CAMERAS):
            return self.send_json({"error": "no such camera"}, 404)
        # The colour changes every second, so a refreshing live window visibly moves.
        shade = int(time.time()) % 6 * 40
        self.send_bytes(png(64, 36, (shade, 120, 255 - shade)), "image/png")

    def live_stream(self, camera_id, name):
        if not any(camera["camera_id"] == camera_id and camera["online"] for camera in CAMERAS):
            return self.send_json({"error": "no such camera"}, 404)
        if name == "index.m3u8":
            return self.send_bytes(live_playlist(time.monotonic() - self.server.started).encode(),
                                   "application/vnd.apple.mpegurl")
        number = name[len("segment-"):-len(".ts")] if name.startswith("segment-") else ""
        if not (name.endswith(".ts") and number.isdigit()):
            return self.send_json({"error": "no such segment"}, 404)
        with open(segment_file(int(number)), "rb") as segment:
            self.send_bytes(segment.read(), "video/mp2t")

    def send_bytes(self, body, content_type):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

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
            "scanned": False,
        }
        session["qr_content"] = (f"purrlo://desktop-login?session={session_id}"
                                 f"&code={session['display_code']}")
        with self.cloud.lock:
            self.cloud.sessions[session_id] = session
        data = {key: session[key] for key in
                ("session_id", "poll_token", "display_code", "device_name", "expires_at",
                 "qr_content")}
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
                if self.cloud.require_scan:
                    ready = session["scanned"]
                else:
                    ready = session["polls"] > self.cloud.authorize_after
                if ready:
                    session["state"] = "authorized"
                    uid = "fake-user-1"
                    token = make_token(session["device_id"], uid, self.cloud.token_platform)
                    self.cloud.tokens[token] = uid
                    data.update({"token": token, "uid": uid})
                elif session["polls"] > 1 and not self.cloud.require_scan:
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
            if method == "GET" and parts == ["update"]:
                offer = self.server.update_offer
                if offer is None:
                    return self.send_json({"error": "no update offered (--update-program)"}, 404)
                return self.send_json(offer.describe())
            if method == "POST" and parts == ["faults"]:
                body = self.read_json()
                if not isinstance(body, dict):
                    return self.send_json({"error": "expected {route: fault}"}, 400)
                try:
                    for route, fault in body.items():
                        kind, times, options = fault, None, {}
                        if isinstance(fault, dict):
                            options = {key: value for key, value in fault.items()
                                       if key in ("after", "delay")}
                            kind, times = fault.get("kind"), fault.get("times")
                        self.cloud.set_fault(route, kind, times, **options)
                except ValueError as error:
                    return self.send_json({"error": str(error)}, 400)
                return self.send_json({"faults": self.cloud.faults})
            if method == "DELETE" and parts == ["faults"]:
                self.cloud.faults.clear()
                return self.send_json({"faults": {}})
            if method == "POST" and parts == ["scan"]:
                body = self.read_json()
                content = body.get("qr_content") if isinstance(body, dict) else None
                for session in self.cloud.sessions.values():
                    if session["qr_content"] == content and session["state"] == "pending":
                        session["scanned"] = True
                        session["state"] = "scanned"
                        return self.send_json({"scanned": session["session_id"]})
                return self.send_json({"error": "no waiting session has this QR content"}, 404)
            if method == "POST" and parts == ["pack"]:
                body = self.read_json()
                if not isinstance(body, dict):
                    return self.send_json({"error": "expected {form, envelope, version, revision}"}, 400)
                try:
                    self.cloud.pack.update(checked_pack_settings(body))
                except ValueError as error:
                    return self.send_json({"error": str(error)}, 400)
                return self.send_json({"pack": self.cloud.pack})
            if method == "POST" and parts == ["animation-ready"]:
                body = self.read_json()
                if not isinstance(body, dict):
                    return self.send_json({"error": "expected a notice object"}, 400)
                self.cloud.announce_ready(body)
                return self.send_json({"listeners": len(self.cloud.ready_listeners)})
            if method == "POST" and parts == ["animation-events", "close"]:
                self.cloud.announce_ready(None)
                return self.send_json({"closed": True})
            if method == "POST" and parts == ["revoke"]:
                self.cloud.tokens.clear()
                return self.send_json({"revoked": True})
        self.send_json({"error": "unknown control request"}, 404)

    def do_GET(self):
        self.route("GET")

    def do_POST(self):
        self.body_taken = False
        self.route("POST")
        self.drain_body()

    def do_DELETE(self):
        self.route("DELETE")


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def checked_pack_settings(settings):
    """Pack settings as given, or ValueError naming what is wrong."""
    allowed = {"form": ("archive", "bundles", "none"), "envelope": ("wrapped", "bare"),
               "frames": ("stock", "tiny")}
    checked = {}
    for key, value in settings.items():
        if key in allowed:
            if value not in allowed[key]:
                raise ValueError(f"{key} is one of {', '.join(allowed[key])}")
        elif key == "version":
            if not isinstance(value, str) or not value:
                raise ValueError("version is a non-empty text")
        elif key == "revision":
            if not isinstance(value, int) or value < 0:
                raise ValueError("revision is a non-negative integer")
        else:
            raise ValueError(f"unknown pack setting {key!r}")
        checked[key] = value
    return checked


def parse_fault(text):
    """ROUTE=KIND, with options after colons: chat=cut:after=3, chat=trickle:delay=0.5."""
    route, _, rest = text.partition("=")
    kind, *settings = rest.split(":")
    if not kind:
        raise argparse.ArgumentTypeError("a fault is ROUTE=KIND, for example start=503")
    options = {}
    for setting in settings:
        name, _, value = setting.partition("=")
        if name not in ("after", "delay") or not value:
            raise argparse.ArgumentTypeError(f"unknown fault option {setting!r}")
        options[name] = float(value) if name == "delay" else int(value)
    return route, kind, options


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=8765, help="0 picks a free port")
    parser.add_argument("--authorize-after", type=int, default=2,
                        help="polls answered pending/scanned before the session is authorized")
    parser.add_argument("--require-scan", action="store_true",
                        help="authorize a session only after POST /__fake__/scan with its QR "
                             "content (overrides --authorize-after)")
    parser.add_argument("--token-platform", default="macos",
                        help="the platform claim of issued tokens (try 'windows' to see a refusal)")
    parser.add_argument("--fault", action="append", type=parse_fault, default=[],
                        metavar="ROUTE=KIND",
                        help=f"routes: {', '.join(ROUTES)}, all; kinds: {', '.join(FAULTS)}; "
                             f"chat also: {', '.join(STREAM_FAULTS)}; pack: {', '.join(PACK_FAULTS)}; "
                             f"update: {', '.join(updates.UPDATE_FAULTS)}")
    parser.add_argument("--media-origin", default="",
                        help="put camera addresses on this origin (default: paths on the media host)")
    parser.add_argument("--tls-cert", default="",
                        help="serve https with this PEM certificate (with --tls-key)")
    parser.add_argument("--tls-key", default="", help="the certificate's PEM private key")
    parser.add_argument("--media-tls", nargs=2, metavar=("CERTIFICATE", "KEY"),
                        help="also serve everything over https on a second loopback port, as the "
                             "media host; its origin is the second line of output")
    parser.add_argument("--pack-form", choices=("archive", "bundles", "none"), default="archive",
                        help="how animation packs are offered: one archive, one bundle per "
                             "action, or none (every pet has no pack)")
    parser.add_argument("--pack-envelope", choices=("wrapped", "bare"), default="wrapped",
                        help="manifests inside the service envelope or bare")
    parser.add_argument("--pack-version", default="v1", help="the announced animation version")
    parser.add_argument("--pack-frames", choices=("stock", "tiny"), default="stock",
                        help="frames from the stock pet pictures, or small solid squares")
    parser.add_argument("--pack-frame-bytes", type=int, default=0,
                        help="make every frame this many bytes (at least 8; 0: the pictures' own)")
    parser.add_argument("--update-program", default="",
                        help="offer this program file as an update, packed and signed with a key "
                             "made at start (GET /__fake__/update answers its public key)")
    parser.add_argument("--update-version", default="",
                        help="the version the update manifest announces (with --update-program)")
    parser.add_argument("--update-entry", default="purrlo",
                        help="the program's file name inside the package")
    parser.add_argument("--update-platform", default="",
                        help="the manifest's platform entry (default: this machine's, such as "
                             "linux-x86_64)")
    parser.add_argument("--verbose", action="store_true", help="log every request to stderr")
    args = parser.parse_args(argv)
    if bool(args.update_program) != bool(args.update_version):
        parser.error("--update-program and --update-version go together")

    cloud = Cloud(args.authorize_after, args.token_platform, args.require_scan)
    cloud.pack.update({"form": args.pack_form, "envelope": args.pack_envelope,
                       "version": args.pack_version, "frames": args.pack_frames,
                       "frame_bytes": max(args.pack_frame_bytes, 8) if args.pack_frame_bytes else 0})
    for route, kind, options in args.fault:
        try:
            cloud.set_fault(route, kind, **options)
        except ValueError as error:
            parser.error(str(error))
    server = Server(("127.0.0.1", args.port), Handler)
    server.cloud = cloud
    server.verbose = args.verbose
    server.media_origin = args.media_origin.rstrip("/")
    server.stop_event = threading.Event()
    server.started = time.monotonic()
    server.update_offer = (updates.UpdateOffer(args.update_program, args.update_version,
                                               args.update_entry, args.update_platform or None)
                           if args.update_program else None)
    scheme = "http"
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key or None)
        # Each connection shakes hands on its own thread, so a slow client holds up no other.
        server.socket = context.wrap_socket(server.socket, server_side=True,
                                            do_handshake_on_connect=False)
        scheme = "https"
    server.media_requests = media_host.MediaRequests()
    print(f"fake-cloud listening on {scheme}://127.0.0.1:{server.server_address[1]}", flush=True)
    # Evidence addresses are absolute: on --media-origin, else on the https media listener, else
    # on this listener itself.
    server.evidence_origin = (server.media_origin or
                              f"{scheme}://127.0.0.1:{server.server_address[1]}")
    if args.media_tls:
        secure = media_host.start_https_listener(Server, Handler, server, *args.media_tls)
        media_origin = f"https://localhost:{secure.server_address[1]}"
        if not server.media_origin:
            server.evidence_origin = secure.evidence_origin = media_origin
        print(f"fake-cloud media host on {media_origin}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.stop_event.set()
        server.server_close()


if __name__ == "__main__":
    main()
