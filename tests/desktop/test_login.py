"""The real binary signs in by QR code against tools/fake-cloud and keeps its login file safe."""

import http.client
import json
import os
import random
import signal
import stat
import threading
import time
from urllib.parse import urlsplit

from fake_cloud_process import FakeCloud, sign_in
from purrlo_desktop import (HOME_CORNER, PET_SIZE, CommandError, DesktopTestCase, main,
                            wait_until)

# 50 kills take about a minute on two cores; PURRLO_LOGIN_KILL_RUNS sets another count.
KILL_RUNS = int(os.environ.get("PURRLO_LOGIN_KILL_RUNS", "50"))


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
        result, statuses = sign_in(console)
        self.assertIsNotNone(result, f"never authorized: {statuses}")
        return result, statuses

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

    def test_a_faulted_call_leaves_the_connection_ready_for_the_next(self):
        # The pet reuses its connections. A fault answered without reading the request's body
        # left that body in the connection, and the next call on it got "HTTP 400 Bad Request".
        self.cloud.control("POST", "faults", {"start": "503"})
        address = urlsplit(self.cloud.origin)
        connection = http.client.HTTPConnection(address.hostname, address.port, timeout=5)
        try:
            body = json.dumps({"device_id": "d-1", "device_name": "Purrlo桌面宠物"})
            headers = {"Content-Type": "application/json"}
            statuses = []
            for _ in range(2):
                connection.request("POST", "/api/desktop-login/sessions", body, headers)
                response = connection.getresponse()
                response.read()
                statuses.append(response.status)
        finally:
            connection.close()
        self.assertEqual(statuses, [503, 503])

    def test_service_faults_answer_their_messages(self):
        pet = self.start_pet()
        # The start-up login dialog asks the service on its own; close it so only this test's
        # calls meet the faults.
        pet.wait_mapped()
        pet.wait_page()
        pet.close_start_up_login(HOME_CORNER, PET_SIZE)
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
