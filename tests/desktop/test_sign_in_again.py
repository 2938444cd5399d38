"""A sign-in the service revokes can be given again without a restart: the real binary signed in
through its own login dialog against tools/fake-cloud, the fake revokes every token, the next
question in the chat window fails, and then the chat says to sign in, the host has signed out and
the pet window opens its login dialog and offers "扫码登录" in its menu again."""

import os

from purrlo_desktop import DesktopTestCase, main, wait_until
from fake_cloud_process import FakeCloud

PET_SIZE = 280
LOGIN = '[data-panel="login"]'
LAST_REPLY = """
const rows = document.querySelectorAll('.chat-row--assistant');
const row = rows[rows.length - 1];
if (!row) return null;
const line = row.querySelector('.chat-failed-line');
return { text: row.querySelector('.chat-text').textContent,
         line: line ? line.textContent.trim() : null };
"""


class SignInAgainTest(DesktopTestCase):
    def setUp(self):
        super().setUp()
        # Only a scanned session is authorized, so the dialog that comes back stays up.
        self.cloud = FakeCloud("--require-scan")
        self.session.env["DESKTOP_PET_AI_SERVER_URL"] = self.cloud.origin + "/"

    def tearDown(self):
        super().tearDown()
        self.session.env.pop("DESKTOP_PET_AI_SERVER_URL", None)
        self.cloud.stop()

    def profile_calls(self):
        return self.cloud.control("GET", "state")["requests"].count(["GET", "/api/user"])

    def login_shown(self, pet):
        return pet.console.eval("return !!document.querySelector(%r);" % LOGIN)

    def menu_entries(self, pet):
        # Beside the login dialog the window is 330 px wider; click once it has grown.
        wait_until(lambda: pet.console.window("main")["width"] == PET_SIZE + 330, timeout=30,
                   what="the window widened for the dialog")
        self.open_pet_menu(pet)
        return pet.console.eval(
            "return [...document.querySelectorAll('[data-context-menu] [role=menuitem]')]"
            ".map((entry) => entry.textContent.trim());")

    def test_a_revoked_sign_in_is_noticed_and_offered_again(self):
        pet = self.start_pet()
        pet.wait_page()
        # Signed out at start, the pet opens its login dialog; the phone scans its code.
        session = wait_until(lambda: next(iter(self.cloud.control("GET", "state")["sessions"]
                                               .values()), None), timeout=30,
                             what="the start-up login session")
        self.cloud.control("POST", "scan", {"qr_content": session["qr_content"]})
        wait_until(lambda: self.profile_calls() >= 1 and not self.login_shown(pet), timeout=30,
                   what="the dialog signing in and the account loaded")
        self.assertTrue(pet.console.call("current_desktop_user")["logged_in"])
        auth = os.path.join(pet.application_folder(pet.data_home), "desktop-auth.json")
        self.assertTrue(os.path.exists(auth))

        pet.open_chat_ready()

        self.cloud.control("POST", "revoke", {})
        self.session.xdotool("type", "--delay", "30", "hello")
        self.session.xdotool("key", "Return")
        reply = wait_until(lambda: (lambda r: r and r["line"] and r)(
            pet.console.eval(LAST_REPLY, label="pet-chat")), timeout=30,
            what="the failed reply")
        reply = wait_until(lambda: (lambda r: r["line"] != "连接中断，请稍后重试" and r)(
            pet.console.eval(LAST_REPLY, label="pet-chat")), timeout=15,
            what="the reply saying to sign in", seen=lambda: reply)
        self.assertEqual(reply, {"text": "登录已失效，请重新扫码登录。",
                                 "line": "请在桌宠的菜单中选择“扫码登录”"})

        # The host signed out on the service's 401, and forgot the login file.
        self.assertFalse(pet.console.call("current_desktop_user")["logged_in"])
        self.assertFalse(os.path.exists(auth))

        # The pet window heard of it: its login dialog is back with a new session, and its menu
        # offers the sign-in again.
        wait_until(lambda: self.login_shown(pet), timeout=15, what="the login dialog again")
        self.assertIn("扫码登录", self.menu_entries(pet))


if __name__ == "__main__":
    main()
