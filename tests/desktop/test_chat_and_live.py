"""The real binary's chat and live windows against tools/fake-cloud: a question typed straight
into the chat window is answered word by word, and the live window plays the fake camera's HLS
stream. The fake serves https with a certificate of the test's own, which the test build trusts
through PURRLO_TEST_CA_FILE, and stands in for the media host through PURRLO_TEST_MEDIA_ORIGIN."""

import os
import shutil
import subprocess
import tempfile

from purrlo_desktop import DesktopTestCase, main, wait_until
from fake_cloud_process import FakeCloud

SHOTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build",
                     "desktop-shots")


def answer_to(question):
    return f"喵～我听到你说「{question}」啦，我在这儿陪着你。"


class ChatAndLiveTest(DesktopTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.certificates = tempfile.mkdtemp(prefix="purrlo-tls-")
        cls.certificate = os.path.join(cls.certificates, "cert.pem")
        cls.key = os.path.join(cls.certificates, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", cls.key, "-out", cls.certificate],
                       check=True, capture_output=True, timeout=60)
        os.makedirs(SHOTS, exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.certificates, ignore_errors=True)
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        self.cloud = FakeCloud("--authorize-after", "1", "--tls-cert", self.certificate,
                               "--tls-key", self.key, certificate=self.certificate)
        self.session.env.update({
            "DESKTOP_PET_AI_SERVER_URL": self.cloud.origin + "/",
            "PURRLO_TEST_MEDIA_ORIGIN": self.cloud.origin,
            "PURRLO_TEST_CA_FILE": self.certificate,
        })

    def tearDown(self):
        super().tearDown()
        for name in ("DESKTOP_PET_AI_SERVER_URL", "PURRLO_TEST_MEDIA_ORIGIN",
                     "PURRLO_TEST_CA_FILE"):
            self.session.env.pop(name, None)
        self.cloud.stop()

    def signed_in_pet(self):
        pet = self.start_pet()
        pet.wait_page()
        login = pet.console.call("start_qr_login")
        wait_until(lambda: pet.console.call("poll_qr_login", {
            "sessionId": login["session_id"], "pollToken": login["poll_token"]})["status"]
            == "authorized", what="the sign-in")
        return pet

    def shot(self, name):
        path = os.path.join(SHOTS, name)
        self.session.screenshot(path)
        return path

    # Chat.

    def last_reply(self, pet):
        return pet.console.eval("""
            const rows = document.querySelectorAll('.chat-row--assistant .chat-text');
            return rows.length ? rows[rows.length - 1].textContent : null;""", label="pet-chat")

    def chat_focus(self, pet):
        return pet.console.eval(
            "return document.hasFocus() && "
            "document.activeElement === document.querySelector('.chat-input');",
            label="pet-chat")

    def type_and_send(self, text):
        self.session.xdotool("type", "--delay", "30", text)
        self.session.xdotool("key", "Return")

    def test_a_question_typed_into_the_chat_window_is_answered_word_by_word(self):
        pet = self.signed_in_pet()
        pet.console.call("open_pet_chat_window")
        pet.wait_page("pet-chat")
        wait_until(lambda: pet.console.eval(
            "return document.querySelectorAll('.chat-row').length > 0 && "
            "!document.querySelector('.chat-syncing');", label="pet-chat"),
            timeout=20, what="the conversation's history")
        # Nobody clicks: the window the host showed must already take the keys.
        wait_until(lambda: self.chat_focus(pet), what="keyboard focus in the chat input")

        self.cloud.control("POST", "faults", {"chat": {"kind": "trickle", "delay": 0.15,
                                                       "times": 1}})
        self.type_and_send("hello cat")
        answer = answer_to("hello cat")
        partial = wait_until(lambda: (lambda text: text and text != answer and
                                      answer.startswith(text) and text)(self.last_reply(pet)),
                             timeout=20, interval=0.02, what="part of the answer")
        self.assertTrue(answer.startswith(partial))
        self.shot("chat-streaming.png")
        wait_until(lambda: self.last_reply(pet) == answer, timeout=30, what="the whole answer")
        wait_until(lambda: pet.console.eval(
            "return document.querySelector('.chat-action').textContent.trim() === '发送';",
            label="pet-chat"), what="the send button back")
        self.assertTrue(self.chat_focus(pet))
        self.shot("chat-answered.png")

        # The next question goes straight in, without touching the mouse.
        self.type_and_send("again")
        wait_until(lambda: self.last_reply(pet) == answer_to("again"), timeout=30,
                   what="the second answer")
        self.assertTrue(self.chat_focus(pet))

    # Live.

    def video_state(self, pet):
        return pet.console.eval("""
            const video = document.querySelector('[data-live="video"]');
            return { shown: video.offsetParent !== null, paused: video.paused,
                     ready: video.readyState, time: video.currentTime,
                     status: document.querySelector('.live-status').textContent,
                     rect: (({ x, y, width, height }) => ({ x, y, width, height }))(
                       video.getBoundingClientRect()) };""", label="live")

    def video_region(self, window_id, rect, name):
        """A screenshot cropped to the player; answers the cropped file's path."""
        left, top, _, _ = self.session.geometry(window_id)
        whole = self.shot(name)
        cropped = whole.replace(".png", "-video.png")
        # Inside the player, clear of its controls along the bottom.
        geometry = (f"{int(rect['width']) - 20}x{int(rect['height']) - 60}"
                    f"+{left + int(rect['x']) + 10}+{top + int(rect['y']) + 10}")
        subprocess.run(["convert", whole, "-crop", geometry, "+repage", cropped], check=True,
                       env=self.session.env, timeout=30)
        return cropped

    def differs(self, first, second):
        result = subprocess.run(["compare", "-metric", "AE", first, second, "null:"],
                                capture_output=True, text=True, env=self.session.env, timeout=30)
        return float(result.stderr.split()[0]) > 0

    def test_the_live_window_plays_the_camera_stream(self):
        pet = self.signed_in_pet()
        pet.console.call("open_live_window")
        pet.wait_page("live")
        state = wait_until(lambda: (lambda s: s["shown"] and not s["paused"] and s["ready"] >= 2
                                    and s["time"] > 0.5 and s)(self.video_state(pet)),
                           timeout=60, interval=0.2, what="the stream playing")
        self.assertEqual(state["status"], "客厅 · 实时画面")
        window_id = wait_until(lambda: (self.session.windows_named("Purrlo · 看看宠物",
                                                                   pid=pet.process.pid) or [None])[0],
                               what="the live window on screen")
        first = self.video_region(window_id, state["rect"], "live-1.png")
        wait_until(lambda: self.video_state(pet)["time"] > state["time"] + 1.0, timeout=20,
                   what="the stream moving on")
        second = self.video_region(window_id, state["rect"], "live-2.png")
        self.assertTrue(self.differs(first, second))
        self.assertFalse(self.video_state(pet)["paused"])


if __name__ == "__main__":
    main()
