"""The media host's update paths for fake-cloud: an update manifest and a signed package.

The package is a ZIP archive holding one program file (the one the updater replaces), signed in
minisign's format with an Ed25519 key made when the fake starts; the pet must be given that key's
public half (GET /__fake__/update answers it). Signing needs the Python `cryptography` package
(Debian: python3-cryptography); the rest of the fake runs without it.

    GET /downloads/latest-macos.json           the update manifest
    GET /downloads/purrlo-<version>-<platform>.zip   the package
"""

import base64
import hashlib
import io
import platform as host_platform
import secrets
import socket
import ssl
import time
import zipfile

MANIFEST_PATH = ("downloads", "latest-macos.json")
# Faults of the update package (route "update"). The first four change the manifest's signature and
# stay on until cleared; the others act on package downloads and count down with `times`.
UPDATE_FAULTS = {
    "bad-signature": "the manifest's signature, made with the right key, is of other bytes",
    "wrong-key": "the package is signed with another key than the one the pet was given",
    "other-version": "the package is signed with the right key, but as the package of an older "
                     "version than the manifest offers (a genuine old release passed off as new)",
    "other-platform": "the package is signed with the right key, but as another platform's "
                      "package of the offered version",
    "truncate": "the package stops after `after` bytes (default half of it) and the connection "
                "closes, short of its Content-Length",
    "stall": "the package stops after `after` bytes (default 65536), then 30 s of silence",
}
UPDATE_CONTENT_FAULTS = ("bad-signature", "wrong-key", "other-version", "other-platform")


def platform_key():
    """The manifest's name for this machine, as the updater built for it asks for it."""
    system = {"Darwin": "darwin"}.get(host_platform.system(), "linux")
    machine = host_platform.machine().lower()
    machine = {"amd64": "x86_64", "arm64": "aarch64", "i386": "i686", "i586": "i686"}.get(
        machine, machine)
    return f"{system}-{machine}"


def older_version(version):
    """A version below `version` ("0.1.27" -> "0.1.26"; "1.0.0" -> "0.9.9")."""
    core = version.split("-")[0].split("+")[0]
    numbers = [int(part) for part in core.split(".")]
    for index in reversed(range(len(numbers))):
        if numbers[index] > 0:
            numbers[index] -= 1
            for later in range(index + 1, len(numbers)):
                numbers[later] = 9
            break
    return ".".join(str(number) for number in numbers)


def other_platform(platform):
    return "darwin-aarch64" if platform != "darwin-aarch64" else "linux-x86_64"


class SigningKey:
    """An Ed25519 key with a minisign key id."""

    def __init__(self):
        try:
            from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
            from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat
        except ImportError as error:
            raise SystemExit("fake-cloud: offering an update needs the Python package "
                             "'cryptography' (Debian: python3-cryptography)") from error
        self._key = Ed25519PrivateKey.generate()
        self.key_id = secrets.token_bytes(8)
        self.public_bytes = self._key.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)

    def public_key_text(self):
        # minisign shows the key id as a little-endian number.
        shown = self.key_id[::-1].hex().upper()
        line = base64.b64encode(b"Ed" + self.key_id + self.public_bytes).decode()
        return f"untrusted comment: minisign public key {shown}\n{line}\n"

    def signature_text(self, digest, file_name):
        """The signature file for data whose BLAKE2b-512 hash is `digest` ("ED", prehashed), byte
        for byte as `minisign -S` writes it for a file of that name."""
        signature = self._key.sign(digest)
        trusted = f"timestamp:{int(time.time())}\tfile:{file_name}\thashed"
        global_signature = self._key.sign(signature + trusted.encode())
        return ("untrusted comment: signature from minisign secret key\n"
                + base64.b64encode(b"ED" + self.key_id + signature).decode() + "\n"
                + f"trusted comment: {trusted}\n"
                + base64.b64encode(global_signature).decode() + "\n")


class UpdateOffer:
    """One newer version of the program, packed and signed."""

    def __init__(self, program_path, version, entry="purrlo", platform=None):
        self.version = version
        self.platform = platform or platform_key()
        self.file_name = f"purrlo-{version}-{self.platform}.zip"
        with open(program_path, "rb") as program:
            content = program.read()
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as archive:
            info = zipfile.ZipInfo(entry, (2026, 12, 1, 8, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o100755 << 16
            archive.writestr(info, content)
        self.package = buffer.getvalue()
        self.key = SigningKey()
        stranger = SigningKey()
        digest = hashlib.blake2b(self.package, digest_size=64).digest()
        other = bytes([digest[0] ^ 1]) + digest[1:]
        self.signatures = {
            None: self.key.signature_text(digest, self.file_name),
            "bad-signature": self.key.signature_text(other, self.file_name),
            "wrong-key": stranger.signature_text(digest, self.file_name),
            "other-version": self.key.signature_text(
                digest, f"purrlo-{older_version(version)}-{self.platform}.zip"),
            "other-platform": self.key.signature_text(
                digest, f"purrlo-{version}-{other_platform(self.platform)}.zip"),
        }

    def public_key_setting(self):
        """The public key as the pet's build setting holds it: the key file's text in Base64."""
        return base64.b64encode(self.key.public_key_text().encode()).decode()

    def describe(self):
        return {"version": self.version, "platform": self.platform,
                "manifestPath": "/" + "/".join(MANIFEST_PATH),
                "packagePath": f"/downloads/{self.file_name}",
                "packageBytes": len(self.package), "publicKey": self.public_key_setting(),
                "publicKeyText": self.key.public_key_text()}

    def manifest(self, origin, content_fault):
        signature = self.signatures[content_fault]
        return {"version": self.version, "notes": "修复了一些问题，宠物更灵活了",
                "pub_date": "2026-12-01T08:00:00Z",
                "platforms": {self.platform: {
                    "url": f"{origin}/downloads/{self.file_name}",
                    "signature": base64.b64encode(signature.encode()).decode()}}}


def origin_of(handler):
    scheme = "https" if isinstance(handler.connection, ssl.SSLSocket) else "http"
    return f"{scheme}://{handler.headers.get('Host', '127.0.0.1')}"


def serve_update(handler, method, parts, stall_seconds):
    """Answers the update paths; False when the path is none of them."""
    if method != "GET" or tuple(parts[:1]) != ("downloads",):
        return False
    offer = handler.server.update_offer
    cloud = handler.cloud
    if tuple(parts) == MANIFEST_PATH:
        with cloud.lock:
            general = cloud.take_fault("update-manifest")
            content = cloud.peek_fault("update")
        if general:
            handler.send_fault(general["kind"])
        elif offer is None:
            handler.send_json({"error": "no update offered"}, 404)
        else:
            kind = content["kind"] if content else None
            handler.send_json(offer.manifest(
                origin_of(handler), kind if kind in UPDATE_CONTENT_FAULTS else None))
        return True
    if offer is None or len(parts) != 2 or parts[1] != offer.file_name:
        handler.send_json({"error": "no such download"}, 404)
        return True
    with cloud.lock:
        fault = cloud.take_transfer_fault("update", UPDATE_CONTENT_FAULTS)
        cloud.update_downloads += 1
    kind = fault["kind"] if fault else None
    if kind and kind not in UPDATE_FAULTS:
        handler.send_fault(kind)
        return True
    send_package(handler, offer.package, fault, stall_seconds)
    return True


def send_package(handler, body, fault, stall_seconds):
    kind = fault["kind"] if fault else None
    limit = None
    if kind == "truncate":
        limit = int(fault.get("after", len(body) // 2))
    elif kind == "stall":
        limit = int(fault.get("after", 65536))
    handler.send_response(200)
    handler.send_header("Content-Type", "application/zip")
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    try:
        handler.wfile.write(body if limit is None else body[:limit])
        handler.wfile.flush()
        if kind == "stall":
            handler.server.stop_event.wait(stall_seconds)
        if limit is not None:
            handler.close_connection = True
            handler.connection.shutdown(socket.SHUT_RDWR)
    except (BrokenPipeError, ConnectionResetError):
        handler.close_connection = True
