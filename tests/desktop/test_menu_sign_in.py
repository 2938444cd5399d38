"""A new user signs the real binary in from the pet's menu: right-click the pet, choose "扫码登录",
and scan the code on screen with the phone (here: the code decoded from a screenshot and handed to
tools/fake-cloud, which authorizes only a session whose code was scanned)."""

import json
import os
import stat
import subprocess
import tempfile

from purrlo_desktop import SCREEN_HEIGHT, SCREEN_WIDTH, DesktopTestCase, main, wait_until
from fake_cloud_process import FakeCloud

PET_SIZE = 280
HOME = (SCREEN_WIDTH - PET_SIZE - 24, SCREEN_HEIGHT - PET_SIZE - 24)
# The window beside a panel or the menu: 330 px more to the left, at least 370 px tall.
WIDENED = (HOME[0] - 330, HOME[1] - (370 - PET_SIZE), PET_SIZE + 330, 370)
SHOTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build",
                     "desktop-shots")
MENU = "[data-context-menu]"
SIGN_IN = '[data-context-menu] [data-action="signIn"]'
ENTRY_STYLE = """
return [...document.querySelectorAll('[data-context-menu] [role=menuitem]')].map((entry) => {
  const style = getComputedStyle(entry);
  return { text: entry.textContent.trim(), children: entry.children.length,
           size: parseFloat(style.fontSize), family: style.fontFamily, color: style.color,
           background: getComputedStyle(entry.closest('[data-context-menu]')).backgroundColor };
});
"""


def channels(css_colour):
    return [float(part) for part in css_colour[css_colour.index("(") + 1:-1].split(",")[:3]]


def contrast(foreground, background):
    def luminance(colour):
        linear = [c / 255 / 12.92 if c / 255 <= 0.03928 else ((c / 255 + 0.055) / 1.055) ** 2.4
                  for c in channels(colour)]
        return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2]
    lighter, darker = sorted((luminance(foreground), luminance(background)), reverse=True)
    return (lighter + 0.05) / (darker + 0.05)


class MenuSignInTest(DesktopTestCase):
    def setUp(self):
        super().setUp()
        self.cloud = FakeCloud("--require-scan")
        self.session.env["DESKTOP_PET_AI_SERVER_URL"] = self.cloud.origin + "/"
        self.shots = tempfile.mkdtemp(prefix="purrlo-shots-")

    def tearDown(self):
        super().tearDown()
        self.session.env.pop("DESKTOP_PET_AI_SERVER_URL", None)
        self.cloud.stop()
        for name in os.listdir(self.shots):
            os.unlink(os.path.join(self.shots, name))
        os.rmdir(self.shots)

    def sessions(self):
        return self.cloud.control("GET", "state")["sessions"]

    def decoded_on_screen(self):
        """The QR codes zbarimg finds on a screenshot of the whole screen."""
        path = os.path.join(self.shots, "screen.png")
        self.session.screenshot(path)
        result = subprocess.run(["zbarimg", "--quiet", "--raw", "-Sdisable", "-Sqrcode.enable",
                                 path], capture_output=True, text=True, timeout=30)
        return [line for line in result.stdout.splitlines() if line]

    def assert_inside(self, rect, window):
        x, y, width, height = rect
        left, top, window_width, window_height = window
        self.assertGreaterEqual(x, left + 6)
        self.assertGreaterEqual(y, top + 6)
        self.assertLessEqual(x + width, left + window_width - 6)
        self.assertLessEqual(y + height, top + window_height - 6)

    def test_a_new_user_signs_in_from_the_menu_by_scanning_the_code_on_screen(self):
        pet = self.start_pet()
        window_id = pet.wait_mapped()
        pet.wait_page()
        # Signed out, the pet opens its login dialog at start; the window grows for it.
        wait_until(lambda: self.session.geometry(window_id) == WIDENED, timeout=30,
                   what="the window widened for the start-up login dialog")
        wait_until(lambda: len(self.sessions()) == 1, timeout=30, what="the start-up session")

        # A right-click on the pet while that dialog shows opens the menu inside the window.
        menu = self.open_pet_menu(pet)
        self.assert_inside(menu, WIDENED)
        os.makedirs(SHOTS, exist_ok=True)
        self.session.screenshot(os.path.join(SHOTS, "menu-signed-out.png"))
        entries = pet.console.eval(ENTRY_STYLE)
        self.assertEqual([entry["text"] for entry in entries],
                         ["问问宠物", "当前宠物：vu猫", "扫码登录", "设置", "关于 Purrlo",
                          "移到右下角", "退出"])
        for entry in entries:
            self.assertEqual(entry["children"], 0, entry)
            self.assertGreaterEqual(entry["size"], 12, entry)
            self.assertIn("Noto Sans CJK", entry["family"], entry)
            self.assertGreaterEqual(contrast(entry["color"], entry["background"]), 7, entry)

        # The middle of the entry's text chooses it, and that asks for a new session.
        pet.click(SIGN_IN, text_only=True)
        wait_until(lambda: len(self.sessions()) == 2, what="a new login session")
        wait_until(lambda: pet.rect_on_screen(MENU) is None, what="the menu closed")
        first_id = next(iter(self.sessions()))
        newest = next(session for sid, session in self.sessions().items() if sid != first_id)

        # The phone scans what the screen shows: the code of the new session, nothing older.
        codes = wait_until(lambda: [code for code in self.decoded_on_screen()
                                    if code == newest["qr_content"]] or None,
                           timeout=30, what="the new session's code on screen")
        self.assertNotIn(self.sessions()[first_id]["qr_content"], self.decoded_on_screen())
        self.session.screenshot(os.path.join(SHOTS, "login-dialog.png"))
        self.assertEqual(self.cloud.control("POST", "scan", {"qr_content": codes[0]})["scanned"],
                         newest["session_id"])

        # Signed in: the dialog closes, the login file is written for the owner only and the
        # account is loaded with the new token.
        wait_until(lambda: self.session.geometry(window_id) == (*HOME, PET_SIZE, PET_SIZE),
                   timeout=30, what="the dialog closed and the window back to the pet")
        auth = os.path.join(pet.application_folder(pet.data_home), "desktop-auth.json")
        wait_until(lambda: os.path.exists(auth), what="the login file")
        self.assertEqual(stat.S_IMODE(os.stat(auth).st_mode), 0o600)
        with open(auth) as file:
            self.assertTrue(json.load(file).get("token"))
        wait_until(lambda: self.cloud.control("GET", "state")["requests"].count(
            ["GET", "/api/user"]) >= 1, what="the account loaded")

        # The menu now offers no sign-in, and Escape closes it.
        menu = self.open_pet_menu(pet)
        self.assert_inside(menu, WIDENED)
        texts = [entry["text"] for entry in pet.console.eval(ENTRY_STYLE)]
        self.assertNotIn("扫码登录", texts)
        self.assertEqual(texts[0], "问问宠物")
        self.session.xdotool("key", "Escape")
        wait_until(lambda: pet.rect_on_screen(MENU) is None, what="the menu closed by Escape")
        wait_until(lambda: self.session.geometry(window_id) == (*HOME, PET_SIZE, PET_SIZE),
                   what="the window back to the pet")
        # Only the scanned session was ever authorized.
        states = {sid: session["state"] for sid, session in self.sessions().items()}
        self.assertIn(states[newest["session_id"]], ("authorized", "consumed"))
        self.assertEqual(states[first_id], "pending")


if __name__ == "__main__":
    main()
