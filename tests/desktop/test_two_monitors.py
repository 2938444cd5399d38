"""Two monitors side by side (Xorg's dummy driver): a larger first one on the left, the primary on
its right. The pet starts on the primary, throws and drops keep to the work area of the monitor
the pet is on, a fullscreen window quiets the pet only on its own monitor, and a position saved
on a monitor that is gone sends the pet home."""

import os
import subprocess

from purrlo_desktop import DesktopTestCase, main, wait_until

PET_SIZE = 280
FIRST = (0, 0, 2048, 1152)
PRIMARY = (2048, 0, 1920, 1080)
HOME_ON_PRIMARY = (PRIMARY[0] + PRIMARY[2] - PET_SIZE - 24, PRIMARY[3] - PET_SIZE - 24)


def floor_of(monitor, window_height=PET_SIZE):
    """Where the window's top lands: its bottom edge 12 px above the bottom of the work area (no
    panels here, so the whole monitor)."""
    return monitor[1] + monitor[3] - window_height - 12


class TwoMonitorsTest(DesktopTestCase):
    session_options = {"two_monitors": True}

    def setUp(self):
        super().setUp()
        self.assertEqual(sorted(self.session.monitors()), [
            ("DUMMY0", *FIRST, False), ("DUMMY1", *PRIMARY, True)])

    def start_at_home(self):
        pet = self.start_pet()
        window_id = pet.wait_mapped()
        pet.wait_page()
        # Signed out, the pet opens its login dialog in a widened window; these tests move the pet.
        pet.close_start_up_login(HOME_ON_PRIMARY, PET_SIZE)
        # The window manager may apply the move back and the shrink one after the other.
        wait_until(lambda: self.session.geometry(window_id) ==
                   (*HOME_ON_PRIMARY, PET_SIZE, PET_SIZE),
                   what="the pet at the primary monitor's home corner")
        return pet, window_id

    def move_to(self, pet, window_id, x, y):
        self.assertIsNone(pet.console.call("animate_pet_window", {
            "targetX": x, "targetY": y, "arcHeight": 0, "durationMs": 200}))
        wait_until(lambda: self.session.geometry(window_id)[:2] == (x, y), what=f"the pet at {x}, {y}")

    def landed(self, pet, window_id, monitor, x_range):
        state = pet.console.window()
        x, y = state["x"], state["y"]
        self.assertEqual(y, floor_of(monitor, state["height"]))
        self.assertGreaterEqual(x, x_range[0])
        self.assertLessEqual(x, x_range[1])
        wait_until(lambda: self.session.geometry(window_id)[:2] == (x, y), what="the landing")

    def test_the_pet_starts_in_the_home_corner_of_the_primary_monitor(self):
        pet, window_id = self.start_at_home()
        self.assertEqual(self.session.geometry(window_id), (*HOME_ON_PRIMARY, PET_SIZE, PET_SIZE))
        state = pet.console.window()
        self.assertEqual((state["x"], state["y"]), HOME_ON_PRIMARY)

    def test_throws_and_drops_on_the_primary_keep_to_its_work_area(self):
        pet, window_id = self.start_at_home()
        primary_walls = (PRIMARY[0], PRIMARY[0] + PRIMARY[2] - PET_SIZE)

        # Thrown hard towards the first monitor, it bounces off the primary's left edge.
        self.move_to(pet, window_id, PRIMARY[0] + 40, 100)
        self.assertIsNone(pet.console.call("throw_pet", {"velocityX": -1500, "velocityY": 0}))
        self.landed(pet, window_id, PRIMARY, primary_walls)

        # Dropped from high up: straight down to the primary's floor.
        x = PRIMARY[0] + 600
        self.move_to(pet, window_id, x, 60)
        self.assertIsNone(pet.console.call("drop_pet_to_desktop"))
        self.landed(pet, window_id, PRIMARY, (x, x))

    def test_throws_and_drops_on_the_other_monitor_keep_to_its_work_area(self):
        pet, window_id = self.start_at_home()
        first_walls = (FIRST[0], FIRST[0] + FIRST[2] - PET_SIZE)

        # Thrown hard towards the primary, it bounces off the first monitor's right edge and
        # lands on the first monitor's floor, lower than the primary's.
        self.move_to(pet, window_id, FIRST[0] + FIRST[2] - PET_SIZE - 40, 100)
        self.assertIsNone(pet.console.call("throw_pet", {"velocityX": 1500, "velocityY": 0}))
        self.landed(pet, window_id, FIRST, first_walls)

        x = 300
        self.move_to(pet, window_id, x, 60)
        self.assertIsNone(pet.console.call("drop_pet_to_desktop"))
        self.landed(pet, window_id, FIRST, (x, x))

    def test_a_window_widened_for_the_login_dialog_lands_with_its_bottom_on_the_floor(self):
        pet = self.start_pet()
        window_id = pet.wait_mapped()
        tall = max(370, PET_SIZE)
        wait_until(lambda: pet.console.window()["height"] == tall, timeout=30,
                   what="the window widened for the login dialog")
        # The pet stands at the bottom of the taller window, so the window's top lands higher
        # than a bare pet's would: 1152 - 370 - 12 on the first monitor.
        x = 300
        self.move_to(pet, window_id, x, 60)
        self.assertIsNone(pet.console.call("drop_pet_to_desktop"))
        self.landed(pet, window_id, FIRST, (x, x))
        self.assertEqual((pet.console.window()["y"], self.session.geometry(window_id)[3]),
                         (FIRST[3] - tall - 12, tall))

    def test_a_fullscreen_window_quiets_the_pet_only_on_its_own_monitor(self):
        pet, window_id = self.start_at_home()
        player = subprocess.Popen(["xmessage", "-geometry", "400x300+300+200", "fullscreen"],
                                  env=self.session.env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        self.addCleanup(player.wait)
        self.addCleanup(player.terminate)
        message = wait_until(lambda: self.session.windows_named("xmessage"), what="xmessage")[0]
        self.session.run(["wmctrl", "-i", "-r", str(message), "-b", "add,fullscreen"])
        wait_until(lambda: self.session.geometry(message)[2:] == FIRST[2:],
                   what="xmessage fullscreen on the first monitor")

        self.assertIs(pet.console.call("should_quiet_for_fullscreen"), False)
        self.move_to(pet, window_id, 600, 400)
        self.assertIs(pet.console.call("should_quiet_for_fullscreen"), True)

    def test_a_position_saved_on_a_monitor_that_is_gone_sends_the_pet_home(self):
        pet, window_id = self.start_at_home()
        position_file = os.path.join(pet.application_folder(pet.config_home),
                                     "window-position.json")
        wait_until(lambda: os.path.exists(position_file), what="the position file")
        home = pet.home
        pet.stop()
        # Saved on a third monitor to the right of the primary, unplugged since.
        with open(position_file, "w") as out:
            out.write('{"x":%d,"y":300}' % (PRIMARY[0] + PRIMARY[2] + 200))
        again = self.start_pet(home=home)
        window_id = again.wait_mapped()
        wait_until(lambda: self.session.geometry(window_id)[:2] == HOME_ON_PRIMARY,
                   what="the pet at the primary monitor's home corner")


if __name__ == "__main__":
    main()
