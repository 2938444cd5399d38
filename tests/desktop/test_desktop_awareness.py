"""The pet's view of the desktop on a real X display: other applications' windows with their
frames, the fullscreen test and the typing detector."""

import queue
import subprocess
import time

import purrlo_desktop as desktop


class DesktopAwarenessTest(desktop.DesktopTestCase):
    def setUp(self):
        super().setUp()
        self.applications = []

    def tearDown(self):
        for process in self.applications:
            if process.poll() is None:
                process.terminate()
                process.wait(timeout=5)
        super().tearDown()

    def open_application(self, command, instance_name):
        """Starts a small X program; answers its client window once it is on screen."""
        process = subprocess.Popen(command, env=self.session.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.applications.append(process)

        def mapped():
            found = self.session.xdotool("search", "--onlyvisible", "--classname",
                                         f"^{instance_name}$").stdout.split()
            return int(found[0]) if found else None

        window = desktop.wait_until(mapped, what=f"the {instance_name} window")
        # The window manager sets the frame extents once it has framed the window.
        desktop.wait_until(lambda: "=" in self.session.property(window, "_NET_FRAME_EXTENTS"),
                           what=f"the frame of {instance_name}")
        return window

    def outer_frame(self, window):
        """The window's frame as the window manager draws it: client area plus frame extents."""
        x, y, width, height = self.session.geometry(window)
        extents = self.session.property(window, "_NET_FRAME_EXTENTS").split("=", 1)[1]
        left, right, top, bottom = (int(value) for value in extents.split(","))
        return {"x": x - left, "y": y - top, "width": width + left + right,
                "height": height + top + bottom}

    def visible_windows(self, pet):
        return pet.console.call("test:visible_windows")

    def test_lists_other_applications_windows_front_to_back_with_their_frames(self):
        pet = self.start_pet()
        message = self.open_application(
            ["xmessage", "-geometry", "420x300+120+140", "a window to sit on"], "xmessage")
        logo = self.open_application(["xlogo", "-geometry", "360x260+700+220"], "xlogo")
        # A window of our own process with an ordinary name and type: never listed.
        pet.console.call("test:external_window", {"label": "own", "address": "about:blank"})
        desktop.wait_until(lambda: pet.console.window("own").get("visible"), what="own window")
        self.session.xdotool("windowactivate", "--sync", logo)

        def both_listed():
            listed = self.visible_windows(pet)
            ids = [entry["windowId"] for entry in listed]
            return listed if message in ids and logo in ids else None

        listed = desktop.wait_until(both_listed, what="both windows in the list")
        self.assertEqual([entry["windowId"] for entry in listed], [logo, message])
        for entry, window, application in ((listed[0], logo, "XLogo"),
                                           (listed[1], message, "Xmessage")):
            self.assertEqual(entry["application"], application)
            frame = self.outer_frame(window)
            self.assertEqual({key: entry[key] for key in ("x", "y", "width", "height")}, frame)
            # The frame is larger than the client area: the title bar is included.
            self.assertGreater(frame["height"], self.session.geometry(window)[3])
        # The program asked for its frame's top-left corner; the window manager kept it.
        self.assertEqual((listed[1]["x"], listed[1]["y"]), (120, 140))

        # Minimised windows are not on screen.
        self.session.xdotool("windowminimize", "--sync", logo)
        desktop.wait_until(
            lambda: [entry["windowId"] for entry in self.visible_windows(pet)] == [message],
            what="the minimised window to leave the list")

    def test_a_fullscreen_window_quiets_the_pet(self):
        pet = self.start_pet()
        message = self.open_application(
            ["xmessage", "-geometry", "420x300+120+140", "fullscreen soon"], "xmessage")
        self.assertIs(pet.console.call("should_quiet_for_fullscreen"), False)

        self.session.run(["wmctrl", "-i", "-r", str(message), "-b", "add,fullscreen"])
        desktop.wait_until(lambda: pet.console.call("should_quiet_for_fullscreen") is True,
                           what="the fullscreen test to answer true")

        self.session.run(["wmctrl", "-i", "-r", str(message), "-b", "remove,fullscreen"])
        desktop.wait_until(lambda: pet.console.call("should_quiet_for_fullscreen") is False,
                           what="the fullscreen test to answer false again")

    def test_hard_typing_raises_typing_intense_once(self):
        pet = self.start_pet()
        notepad = self.open_application(["xmessage", "-geometry", "420x300+120+140", "type here"],
                                        "xmessage")
        self.session.xdotool("windowactivate", "--sync", notepad)
        self.assertNoEvent(pet, "typing-intense", 1.5)

        burst = "purrlo0123" * 6
        self.assertEqual(len(burst), 60)
        typed_at = self.type_ten_keys_a_second(burst)
        # The signal comes at the latest one sampled second after the last key.
        payload = pet.console.wait_event("typing-intense",
                                         timeout=max(2.0, typed_at + 10 - time.monotonic()))
        self.assertIsNone(payload)

        # The same again at once: the detector keeps quiet for twenty minutes.
        self.type_ten_keys_a_second(burst)
        self.assertNoEvent(pet, "typing-intense", 3)

    def type_ten_keys_a_second(self, text):
        """Types one key every 100 ms, on a schedule, so the burst really spans len/10 seconds.

        `xdotool type --delay 100` does not: it types about twice as fast, and a burst of three
        seconds covers too few sampled seconds at some phases of the detector's clock."""
        started = time.monotonic()
        for index, character in enumerate(text):
            pause = started + index / 10 - time.monotonic()
            if pause > 0:
                time.sleep(pause)
            self.session.xdotool("type", "--delay", "0", character)
        # Below five keys a second, sixty keys are no longer a burst the detector must see.
        self.assertLessEqual(time.monotonic() - started, len(text) / 5,
                             "xdotool could not keep the pace")
        return time.monotonic()

    def assertNoEvent(self, pet, name, seconds):
        deadline = time.monotonic() + seconds
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return
            try:
                event, _ = pet.console.events.get(timeout=remaining)
            except queue.Empty:
                return
            self.assertNotEqual(event, name, f"unexpected {name}")


if __name__ == "__main__":
    desktop.main()
