"""An answer that brings evidence of a pet event plays its clip in the chat window: the question
is typed into the real chat window, tools/fake-cloud streams the answer with its evidence, and
pressing "播放审核视频" fetches the clip from the media host through the host and plays it."""

import os

from cloud_fixtures import MediaCloud, sign_in
from purrlo_desktop import DesktopTestCase, main, wait_until

SHOTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build",
                     "desktop-shots")
CLIP_PATH = "/media/clips/evt-demo.mp4"
PLAY = ".chat-row--assistant .chat-clip__play"
CLIP_STATE = """
const button = document.querySelector(%r);
const video = document.querySelector('.chat-row--assistant .chat-clip video');
return { button: button && { text: button.textContent.trim(), disabled: button.disabled },
         error: !!document.querySelector('.chat-clip__error'),
         video: video && { ready: video.readyState, paused: video.paused, time: video.currentTime,
                           width: video.videoWidth, height: video.videoHeight,
                           source: video.src.slice(0, 22) } };
""" % PLAY


class ChatClipTest(DesktopTestCase):
    def setUp(self):
        super().setUp()
        self.cloud = MediaCloud()
        self.cloud.point(self.session)
        os.makedirs(SHOTS, exist_ok=True)

    def tearDown(self):
        super().tearDown()
        MediaCloud.forget(self.session)
        self.cloud.stop()

    def clip_state(self, pet):
        return pet.console.eval(CLIP_STATE, label="pet-chat")

    def click_in_chat(self, pet, selector):
        """Clicks the middle of an element of the chat window with the real pointer."""
        window_id = wait_until(lambda: (self.session.windows_named(
            "Purrlo · 问问宠物", pid=pet.process.pid) or [None])[0], what="the chat window")
        left, top, _, _ = self.session.geometry(window_id)
        x, y, width, height = pet.console.eval(
            "const box = document.querySelector(%r).getBoundingClientRect();"
            "return [box.left, box.top, box.width, box.height];" % selector, label="pet-chat")
        self.session.move_pointer(round(left + x + width / 2), round(top + y + height / 2))
        self.session.xdotool("click", "1")

    def test_an_evidence_clip_of_a_streamed_answer_plays_in_the_chat_window(self):
        pet = self.start_pet()
        sign_in(self, pet.console)
        pet.open_chat_ready()

        self.session.xdotool("type", "--delay", "30", "evidence?")
        self.session.xdotool("key", "Return")
        state = wait_until(lambda: (lambda s: s["button"] and s)(self.clip_state(pet)),
                           timeout=30, what="the evidence card")
        self.assertEqual(state["button"], {"text": "播放审核视频", "disabled": False})

        seen = len(self.cloud.media_requests())
        self.click_in_chat(pet, PLAY)
        state = wait_until(lambda: (lambda s: s["video"] and s["video"]["ready"] >= 1 and s)(
            self.clip_state(pet)), timeout=90, what="the clip loaded",
            seen=lambda: self.clip_state(pet))
        self.assertFalse(state["error"])
        self.assertEqual(state["video"]["source"], "data:video/mp4;base64,")
        self.assertEqual((state["video"]["width"], state["video"]["height"]), (320, 180))
        # Fetched once, from the media host, with the login.
        self.assertEqual(self.cloud.media_requests()[seen:],
                         [{"path": CLIP_PATH, "authorized": True}])

        pet.console.eval("document.querySelector('.chat-clip video').play(); return true;",
                         label="pet-chat")
        wait_until(lambda: (lambda v: not v["paused"] and v["time"] > 1.0)(
            self.clip_state(pet)["video"]), timeout=90, what="the clip playing",
            seen=lambda: self.clip_state(pet))
        self.session.screenshot(os.path.join(SHOTS, "chat-clip-playing.png"))


if __name__ == "__main__":
    main()
