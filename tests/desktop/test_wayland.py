"""On a Wayland desktop (a headless Weston). With XWayland the pet runs through it with every
feature; without it the pet still starts, says once which features are off, and survives every
command that needs what Wayland does not give."""

import os

from purrlo_desktop import (PET_SIZE, CommandError, DesktopTestCase, WaylandSession, main,
                            wait_until)

FEATURES_OFF = "running on Wayland without XWayland"

# Commands that move the pet or ask about other windows: each answers something (a value or a
# message), none takes the pet down.
ROUGH_COMMANDS = (
    ("resize_pet_window", {"width": 320, "height": 300}),
    ("animate_pet_window", {"targetX": 100, "targetY": 100, "arcHeight": 20, "durationMs": 100}),
    ("throw_pet", {"velocityX": 900, "velocityY": -300}),
    ("drop_pet_to_desktop", {}),
    ("set_always_on_top", {"enabled": False}),
    ("should_quiet_for_fullscreen", {}),
    ("dock_pet_to_nearest_window", {}),
)


class WaylandWithXWaylandTest(DesktopTestCase):
    @classmethod
    def make_session(cls):
        return WaylandSession(xwayland=True)

    def test_the_pet_runs_through_xwayland_even_when_the_session_asks_for_wayland(self):
        self.assertTrue(self.session.env.get("WAYLAND_DISPLAY"))
        self.session.env["GDK_BACKEND"] = "wayland"
        pet = self.start_pet()  # waits for the pet window mapped on XWayland's display
        self.assertIsNotNone(wait_until(pet.pet_window_id, what="the pet window on XWayland"))
        self.assertNotIn(FEATURES_OFF, pet.log())
        # Weston's own X window manager keeps the placement of X windows to itself and keeps no
        # stacking list, so only the answers are checked here; the X11 desktop tests check more.
        self.assertIsNone(pet.console.call("animate_pet_window", {
            "targetX": 400, "targetY": 300, "arcHeight": 0, "durationMs": 100}))
        self.assertEqual((pet.console.window()["x"], pet.console.window()["y"]), (400, 300))
        self.assertIsNone(pet.process.poll())


class WaylandOnlyTest(DesktopTestCase):
    @classmethod
    def make_session(cls):
        return WaylandSession(xwayland=False)

    def test_the_pet_starts_says_once_what_is_off_and_survives_every_command(self):
        self.assertNotIn("DISPLAY", self.session.env)
        # The compositor's socket is named by its full path, which WebKit's sandbox does not bind
        # by itself: the pages must still come up (a web process that cannot reach the display
        # takes the whole pet down).
        self.assertTrue(os.path.isabs(self.session.env["WAYLAND_DISPLAY"]))
        pet = self.start_pet()
        wait_until(lambda: pet.console.window()["visible"], what="the pet window shown")
        wait_until(lambda: FEATURES_OFF in pet.log(), what="the note of what is off")
        pet.wait_page()
        # Signed out, the pet opens its login dialog in a widened window; the commands go to the
        # pet with the dialog open.
        wait_until(lambda: pet.console.window()["width"] == PET_SIZE + 330,
                   timeout=30, what="the window widened for the login dialog")
        for command, args in ROUGH_COMMANDS:
            try:
                pet.console.call(command, args, timeout=20)
            except CommandError:
                pass  # a message is a fine answer where Wayland cannot help
            self.assertIsNone(pet.process.poll(), f"the pet ended after {command}")
        # Hidden and shown again from the tray, and home from the tray: still running.
        for item in ("show_hide", "show_hide", "reset_position"):
            self.assertIsNone(pet.console.call("test:tray_activate", {"item": item}))
        wait_until(lambda: pet.console.window()["visible"], what="the pet shown again")
        pet.wait_page()
        self.assertEqual(pet.log().count(FEATURES_OFF), 1)
        self.assertIsNone(pet.process.poll())


if __name__ == "__main__":
    main()
