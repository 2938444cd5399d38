"""The real binary signs in by QR code against tools/fake-cloud and keeps its login file safe."""

import json
import os
import random
import re
import signal
import ssl
import stat
import subprocess
import sys
import threading
import time
import urllib.request

from purrlo_desktop import CommandError, DesktopTestCase, main, wait_until

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FAKE_CLOUD = os.path.join(ROOT, "tools", "fake-cloud", "fake_cloud.py")
# 50 kills take about a minute on two cores; PURRLO_LOGIN_KILL_RUNS sets another count.
KILL_RUNS = int(os.environ.get("PURRLO_LOGIN_KILL_RUNS", "50"))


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


class LoginTest(DesktopTestCase):
    def setUp(self):
        super().setUp()
        self.cloud = FakeCloud("--authorize-after", "1")
        self.session.env["DESKTOP_PET_AI_SERVER_URL"] = self.cloud.origin + "/"

    def tearDown(self):
        super().tearDown()
        self.session.env.pop("DESKTOP_PET_AI_SERVER_URL", None)
        self.cloud.stop()

    def auth_file(self, pet):
        return os.path.join(pet.application_folder(pet.data_home), "desktop-auth.json")

    def sign_in(self, console):
        login = console.call("start_qr_login")
        self.assertEqual(set(login), {"session_id", "poll_token", "display_code", "device_name",
                                      "expires_at", "qr_content"})
        self.assertEqual(login["device_name"], "Purrlo桌面宠物")
        statuses = []
        for _ in range(10):
            result = console.call("poll_qr_login", {"sessionId": login["session_id"],
                                                    "pollToken": login["poll_token"]})
            statuses.append(result["status"])
            if result["status"] == "authorized":
                return result, statuses
        self.fail(f"never authorized: {statuses}")

    def test_signs_in_keeps_a_private_login_file_and_starts_signed_in_again(self):
        pet = self.start_pet()
        self.assertEqual(pet.console.call("current_desktop_user"),
                         {"logged_in": False, "uid": "", "nickname": "", "avatar": "",
                          "vip": False})
        result, statuses = self.sign_in(pet.console)
        self.assertEqual(statuses, ["pending", "authorized"])
        self.assertEqual(result["uid"], "fake-user-1")

        path = self.auth_file(pet)
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        self.assertFalse(os.path.exists(path + ".writing"))
        with open(path) as file:
            content = file.read()
        saved = json.loads(content)
        self.assertEqual(list(saved), ["token", "device_id"])
        self.assertNotIn(" ", content)
        sessions = self.cloud.control("GET", "state")["sessions"]
        self.assertEqual([session["device_id"] for session in sessions.values()],
                         [saved["device_id"]])

        user = pet.console.call("current_desktop_user")
        self.assertEqual((user["logged_in"], user["uid"], user["vip"]),
                         (True, "fake-user-1", True))

        pet.stop()
        again = self.start_pet(home=pet.home)
        # The saved login loads on a thread of its own shortly after start.
        user = wait_until(lambda: again.console.call("current_desktop_user")["logged_in"] and
                          again.console.call("current_desktop_user"), timeout=10,
                          what="the saved login")
        self.assertEqual(user["uid"], "fake-user-1")

    def test_a_token_the_service_rejects_signs_out_and_deletes_the_file(self):
        pet = self.start_pet()
        self.sign_in(pet.console)
        path = self.auth_file(pet)
        self.assertTrue(os.path.exists(path))
        self.cloud.control("POST", "revoke", {})
        self.assertFalse(pet.console.call("current_desktop_user")["logged_in"])
        self.assertFalse(os.path.exists(path))

    def test_service_faults_answer_their_messages(self):
        pet = self.start_pet()
        self.cloud.control("POST", "faults", {"start": "503"})
        with self.assertRaises(CommandError) as raised:
            pet.console.call("start_qr_login")
        self.assertEqual(str(raised.exception),
                         "cannot connect to login service: login service unavailable "
                         "(HTTP 503 Service Unavailable)")
        self.cloud.control("POST", "faults", {"start": "envelope-error"})
        with self.assertRaises(CommandError) as raised:
            pet.console.call("start_qr_login")
        self.assertTrue(str(raised.exception).startswith(
            "cannot connect to login service: invalid login response: data:"))
        self.cloud.control("DELETE", "faults")
        self.sign_in(pet.console)
        self.cloud.control("POST", "faults", {"user": "envelope-error"})
        with self.assertRaises(CommandError) as raised:
            pet.console.call("current_desktop_user")
        self.assertTrue(str(raised.exception).startswith("登录状态响应无效："))
        self.cloud.control("POST", "faults", {"user": "token-invalid"})
        self.assertFalse(pet.console.call("current_desktop_user")["logged_in"])

    def test_a_stalled_service_never_freezes_the_pet(self):
        pet = self.start_pet()
        self.sign_in(pet.console)
        self.cloud.control("POST", "faults", {"user": "stall"})
        answers = []
        waiting = threading.Thread(target=lambda: answers.append(
            pet.console.request("current_desktop_user", timeout=40)))
        started = time.monotonic()
        waiting.start()
        wait_until(lambda: self.cloud.received_since_faults_changed("GET", "/api/user"),
                   what="the profile request at the stalled service")
        # The window commands keep answering while the profile call waits for the service.
        for _ in range(5):
            self.assertTrue(pet.console.window("main")["visible"])
        self.assertLess(time.monotonic() - started, 8)
        waiting.join(timeout=40)
        self.assertEqual(len(answers), 1)
        self.assertFalse(answers[0]["ok"])
        self.assertEqual(answers[0]["error"],
                         "登录状态验证失败：operation timed out: no response within 12 s")

    def test_killed_during_sign_in_leaves_a_readable_login_file(self):
        home = None
        for run in range(KILL_RUNS):
            pet = self.start_pet(home=home)
            home = pet.home

            def keep_signing_in(console=pet.console):
                try:
                    while True:
                        self.sign_in(console)
                        console.call("logout_desktop")
                except Exception:
                    return  # the pet is gone

            threading.Thread(target=keep_signing_in, daemon=True).start()
            time.sleep(random.uniform(0.05, 1.5))
            os.killpg(pet.process.pid, signal.SIGKILL)
            pet.process.wait()
            pet.stop()
            self.pets.remove(pet)
            try:
                folder = pet.application_folder(pet.data_home)
            except RuntimeError:
                continue  # killed before anything was written
            path = os.path.join(folder, "desktop-auth.json")
            if os.path.exists(path):
                self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600, f"run {run}")
                with open(path) as file:
                    saved = json.load(file)
                self.assertIsInstance(saved.get("token"), str, f"run {run}")
                self.assertIsInstance(saved.get("device_id"), str, f"run {run}")
        final = self.start_pet(home=home)
        self.assertIn("logged_in", final.console.call("current_desktop_user"))


if __name__ == "__main__":
    main()
