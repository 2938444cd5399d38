"""What the cloud desktop tests share: tools/fake-cloud with an https media host of its own, the
certificate authority the pet is told to trust for it, and signing the pet in."""

import base64
import os
import ssl
import subprocess
import tempfile
import urllib.request

from fake_cloud_process import FakeCloud, sign_in as qr_sign_in


def make_certificates(folder):
    """A certificate authority and a certificate for localhost signed by it, made with openssl:
    (authority file, certificate file, key file)."""
    authority, authority_key = os.path.join(folder, "ca.pem"), os.path.join(folder, "ca.key")
    certificate, key = os.path.join(folder, "host.pem"), os.path.join(folder, "host.key")
    request, extensions = os.path.join(folder, "host.csr"), os.path.join(folder, "host.ext")
    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    with open(extensions, "w") as out:
        out.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                  "extendedKeyUsage=serverAuth\n")
    for command in (
            ["openssl", "req", "-x509", *curve, "-keyout", authority_key, "-out", authority,
             "-days", "2", "-subj", "/CN=Purrlo test authority",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign"],
            ["openssl", "req", *curve, "-keyout", key, "-out", request, "-subj", "/CN=localhost"],
            ["openssl", "x509", "-req", "-in", request, "-CA", authority, "-CAkey", authority_key,
             "-CAcreateserial", "-out", certificate, "-days", "2", "-extfile", extensions]):
        subprocess.run(command, check=True, capture_output=True, timeout=60)
    return authority, certificate, key


class MediaCloud(FakeCloud):
    """fake-cloud whose media host listens over https, with certificates made for this run."""

    def __init__(self, *arguments):
        self.folder = tempfile.mkdtemp(prefix="purrlo-media-tls-")
        self.authority, certificate, key = make_certificates(self.folder)
        super().__init__("--authorize-after", "1", "--media-tls", certificate, key, *arguments)
        self.media_origin = self.read_address(r"media host on (https://\S+)")

    def fetch(self, path):
        """The bytes the media host serves at `path`, read as any https client would."""
        context = ssl.create_default_context(cafile=self.authority)
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}),
                                             urllib.request.HTTPSHandler(context=context))
        with opener.open(self.media_origin + path, timeout=10) as response:
            return response.read()

    def media_requests(self):
        return self.control("GET", "media-requests")

    def stop(self):
        super().stop()
        subprocess.run(["rm", "-rf", self.folder], check=False)

    def point(self, session, trust=True):
        """Makes the next pets of `session` use this service and media host."""
        session.env["DESKTOP_PET_AI_SERVER_URL"] = self.origin
        session.env["PURRLO_TEST_MEDIA_ORIGIN"] = self.media_origin
        if trust:
            session.env["PURRLO_TEST_CA_FILE"] = self.authority
        else:
            session.env.pop("PURRLO_TEST_CA_FILE", None)

    @staticmethod
    def forget(session):
        for name in ("DESKTOP_PET_AI_SERVER_URL", "PURRLO_TEST_MEDIA_ORIGIN",
                     "PURRLO_TEST_CA_FILE"):
            session.env.pop(name, None)


def sign_in(test, console):
    """Signs the pet in by QR code against the fake; answers the authorized result."""
    result, statuses = qr_sign_in(console)
    test.assertIsNotNone(result, f"never authorized: {statuses}")
    return result


def base64_text(data):
    return base64.b64encode(data).decode()
