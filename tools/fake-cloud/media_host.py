"""The media host's evidence paths for fake-cloud, and an https listener that stands in for the
media host itself.

Evidence pictures are made up from their path, so every run serves the same bytes:
    GET /media/evidence/<anything>.png   a small PNG (image/png)
    GET /media/evidence/<anything>.jpg   the same picture, announced as image/jpeg
    GET /media/clips/<name>.mp4          a playable 6 s clip (video/mp4), the same for every name
Each request is remembered with whether it carried a token this fake issued, so a test can see
that the pet sends its login to the media host and to nobody else.
"""

import hashlib
import ssl
import threading

import clip

EVIDENCE_PREFIX = ("media", "evidence")
CLIPS_PREFIX = ("media", "clips")


def evidence_image(path, png):
    """The picture for an evidence path: its colour comes from the path."""
    digest = hashlib.sha256(path.encode()).digest()
    return png(48, 32, digest[:3])


class MediaRequests:
    """Evidence requests in arrival order: (path, carried a known token)."""

    def __init__(self):
        self.lock = threading.Lock()
        self.seen = []

    def add(self, path, authorized):
        with self.lock:
            self.seen.append({"path": path, "authorized": authorized})

    def snapshot(self):
        with self.lock:
            return list(self.seen)


def serve_evidence(handler, parts, path, png):
    """Answers an evidence request; False when the path is not one of them."""
    is_image = tuple(parts[:2]) == EVIDENCE_PREFIX and len(parts) > 2
    is_clip = tuple(parts[:2]) == CLIPS_PREFIX and len(parts) == 3 and parts[2].endswith(".mp4")
    if not (is_image or is_clip):
        return False
    authorization = handler.headers.get("Authorization", "")
    token = authorization[len("Bearer "):] if authorization.startswith("Bearer ") else ""
    with handler.cloud.lock:
        authorized = token in handler.cloud.tokens
    handler.server.media_requests.add(path, authorized)
    if is_clip:
        handler.send_bytes(clip.demo_clip(), "video/mp4")
    elif path.endswith(".png"):
        handler.send_bytes(evidence_image(path, png), "image/png")
    elif path.endswith(".jpg") or path.endswith(".jpeg"):
        handler.send_bytes(evidence_image(path, png), "image/jpeg")
    else:
        handler.send_json({"error": "no such evidence"}, 404)
    return True


def start_https_listener(server_class, handler_class, like, certificate, key):
    """A second listener on a free loopback port that shares `like`'s state, over TLS with the
    given certificate chain and key. Answers the server; it serves on a thread of its own."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    server = server_class(("127.0.0.1", 0), handler_class)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    for name in ("cloud", "verbose", "media_origin", "evidence_origin", "stop_event",
                 "media_requests", "update_offer"):
        setattr(server, name, getattr(like, name))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server
