"""tools/fake-cloud as a process of its own, for the desktop tests, and signing a pet in with it."""

import json
import os
import re
import ssl
import subprocess
import sys
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FAKE_CLOUD = os.path.join(ROOT, "tools", "fake-cloud", "fake_cloud.py")


class FakeCloud:
    """tools/fake-cloud on a free loopback port, for one test."""

    def __init__(self, *arguments, certificate=None):
        # With --tls-cert the fake serves https; `certificate` is the one to trust for it.
        self.context = ssl.create_default_context(cafile=certificate) if certificate else None
        self.process = subprocess.Popen([sys.executable, FAKE_CLOUD, "--port", "0", *arguments],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        text=True)
        self.origin = self.read_address(r"listening on (https?://\S+)")

    def read_address(self, pattern):
        """The address in the next line of output, which must match `pattern`."""
        line = self.process.stdout.readline()
        match = re.search(pattern, line)
        if not match:
            self.stop()
            raise RuntimeError(f"fake-cloud did not start as expected: {line!r}")
        return match.group(1)

    def control(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.origin + "/__fake__/" + path, data=data,
                                         method=method)
        with urllib.request.urlopen(request, timeout=5, context=self.context) as response:
            return json.load(response)

    def received_since_faults_changed(self, method, path):
        """Whether `method path` has arrived since the faults were last set."""
        log = self.control("GET", "state")["requests"]
        changes = [at for at, request in enumerate(log) if request == ["POST", "/__fake__/faults"]]
        return bool(changes) and [method, path] in log[changes[-1] + 1:]

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=5)
        self.process.stdout.close()


def sign_in(console):
    """Signs the pet in by QR code; answers the authorized result (None if never) and the statuses."""
    login = console.call("start_qr_login")
    assert set(login) == {"session_id", "poll_token", "display_code", "device_name", "expires_at",
                          "qr_content"}, login
    assert login["device_name"] == "Purrlo桌面宠物", login
    statuses = []
    for _ in range(10):
        result = console.call("poll_qr_login", {"sessionId": login["session_id"],
                                                "pollToken": login["poll_token"]})
        statuses.append(result["status"])
        if result["status"] == "authorized":
            return result, statuses
    return None, statuses
