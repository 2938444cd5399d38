"""Where the pet stands across restarts and while panels widen its window.

A signed-out pet opens its login dialog at start, in a window widened by 330 px to the left and
made 370 px tall around the pet. The saved position is the pet's own place, so restarts (with a
panel open or not) put the pet back on the same pixels; near a monitor's left or top edge the
widened window is pushed back inside the monitor while the panel is open, and the pet returns to
its place when it closes."""

import json
import os

from purrlo_desktop import HOME_CORNER, DesktopTestCase, Pet, main, wait_until

PET_SIZE = 280
WIDE_WIDTH = PET_SIZE + 330
WIDE_HEIGHT = 370
LOGIN_OPEN = "return !!document.querySelector('[data-panel=\"login\"]')"


def widened(x, y):
    """The window of a pet whose 280 px window stands at x, y, widened for a panel in place."""
    return (x - 330, y - (WIDE_HEIGHT - PET_SIZE), WIDE_WIDTH, WIDE_HEIGHT)


def read_position(path):
    try:
        with open(path) as text:
            return json.load(text)
    except (OSError, ValueError):
        return None


class PlaceTestCase(DesktopTestCase):
    application_folder_name = None

    def position_file(self, pet):
        return os.path.join(pet.application_folder(pet.config_home), "window-position.json")

    def folder_name(self):
        """The application's folder name inside the XDG bases, learnt once from a real start
        (while no other pet runs)."""
        cls = type(self)
        if cls.application_folder_name is None:
            pet = self.start_pet()
            folder = wait_until(lambda: pet.application_folder(pet.config_home),
                                what="the application's configuration folder")
            cls.application_folder_name = os.path.basename(folder)
            pet.stop()
            self.pets.remove(pet)
            pet.remove_home()
        return cls.application_folder_name

    def start_at(self, x, y):
        """A fresh pet whose saved place is x, y (its 280 px window's top-left corner)."""
        home = Pet(self.session).home
        path = os.path.join(home, ".config", self.folder_name(), "window-position.json")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as out:
            out.write(json.dumps({"x": x, "y": y}, separators=(",", ":")))
        return self.start_pet(home=home)

    def wait_shown(self, pet, expected, what):
        return wait_until(lambda: pet.shown() == expected, timeout=30, what=what,
                          seen=lambda: (pet.shown(), pet.console.window("main")))

    def close_login(self, pet):
        pet.click('[data-panel="login"] .panel-close')
        wait_until(lambda: not pet.console.eval(LOGIN_OPEN), what="the login dialog gone")


class RestartTest(PlaceTestCase):
    def restart(self, pet):
        home = pet.home
        pet.stop()
        again = self.start_pet(home=home)
        again.wait_page()
        return again

    def test_restarts_with_the_login_dialog_open_put_the_pet_on_the_same_pixels(self):
        pet = self.start_pet()
        pet.wait_page()
        expected = widened(*HOME_CORNER)
        self.wait_shown(pet, expected, "the login dialog's window around the pet at home")
        for restart in range(1, 4):
            with self.subTest(restart=restart):
                wait_until(lambda: read_position(self.position_file(pet)) ==
                           {"x": HOME_CORNER[0], "y": HOME_CORNER[1]},
                           what="the pet's own place saved",
                           seen=lambda: read_position(self.position_file(pet)))
                # Quit with the dialog open, as a user who never signs in does.
                pet = self.restart(pet)
                self.wait_shown(pet, expected, "the same window around the pet")
        self.close_login(pet)
        self.wait_shown(pet, (*HOME_CORNER, PET_SIZE, PET_SIZE), "the pet alone at home")

    def test_a_place_chosen_by_the_user_survives_restarts_with_and_without_a_panel(self):
        pet = self.start_pet()
        pet.wait_page()
        pet.close_start_up_login(HOME_CORNER, PET_SIZE)
        place = (700, 400)
        self.assertIsNone(pet.console.call("animate_pet_window", {
            "targetX": place[0], "targetY": place[1], "arcHeight": 0, "durationMs": 200}))
        self.wait_shown(pet, (*place, PET_SIZE, PET_SIZE), "the pet moved")
        wait_until(lambda: read_position(self.position_file(pet)) == {"x": 700, "y": 400},
                   what="the move saved")
        # Quit at rest, then twice with the start-up login dialog open.
        for restart in range(1, 4):
            with self.subTest(restart=restart):
                pet = self.restart(pet)
                self.wait_shown(pet, widened(*place), "the login dialog around the pet")
                self.assertEqual(read_position(self.position_file(pet)), {"x": 700, "y": 400})
        self.close_login(pet)
        self.wait_shown(pet, (*place, PET_SIZE, PET_SIZE), "the pet alone at its place")


class EdgesOfTwoMonitorsTest(PlaceTestCase):
    session_options = {"two_monitors": True}

    def test_panels_open_inside_the_monitor_at_every_edge(self):
        monitors = [(x, y, width, height) for _, x, y, width, height, _ in
                    sorted(self.session.monitors())]
        self.assertEqual(len(monitors), 2)
        for mx, my, mw, mh in monitors:
            middle_x = mx + (mw - PET_SIZE) // 2
            middle_y = my + (mh - PET_SIZE) // 2
            edges = {
                "left": (mx, middle_y),
                "top": (middle_x, my),
                "right": (mx + mw - PET_SIZE, middle_y),
                "bottom": (middle_x, my + mh - PET_SIZE),
                "top-left corner": (mx, my),
            }
            for edge, (x, y) in edges.items():
                with self.subTest(monitor=(mx, my), edge=edge):
                    pet = self.start_at(x, y)
                    pet.wait_page()
                    wide_x, wide_y, width, height = widened(x, y)
                    # Pushed only as far as needed to stay on the pet's own monitor.
                    expected = (max(wide_x, mx), max(wide_y, my), width, height)
                    self.wait_shown(pet, expected, f"the login dialog at the {edge} edge")
                    self.assertTrue(mx <= expected[0] and expected[0] + width <= mx + mw and
                                    my <= expected[1] and expected[1] + height <= my + mh,
                                    expected)
                    # The pet's place is saved, not the pushed window's.
                    self.assertEqual(read_position(self.position_file(pet)), {"x": x, "y": y})
                    self.close_login(pet)
                    self.wait_shown(pet, (x, y, PET_SIZE, PET_SIZE), "the pet back at its place")
                    wait_until(lambda: read_position(self.position_file(pet)) ==
                               {"x": x, "y": y}, what="the place kept")
                    pet.stop()
                    self.pets.remove(pet)
                    pet.remove_home()


if __name__ == "__main__":
    main()
