"""What a new user does first with the real binary and a real (XTest) pointer: drags the pet
around several times, picks a size in the settings with the mouse, and switches starting at
login from the tray while the settings keep the same value."""

import glob
import os
import time

from purrlo_desktop import HOME_CORNER, PET_SIZE, DesktopTestCase, main, wait_until

STAGE_CLASS = "return document.querySelector('.pet-stage').className"
SETTINGS = "return JSON.parse(localStorage.getItem('kittora-desktop-settings') || 'null')"


class PointerAndSettingsTest(DesktopTestCase):
    def drag(self, pet, start, distance):
        """Presses at `start`, moves the pointer `distance` px sideways in small steps as a hand
        would, and releases; answers where the pointer ended."""
        self.session.move_pointer(*start)
        self.session.xdotool("mousedown", "1")
        step = 20 if distance > 0 else -20
        self.session.xdotool("mousemove", start[0] + step, start[1])
        # The pet hangs in the air once the page has seen the drag begin.
        wait_until(lambda: "is-dragging" in pet.console.eval(STAGE_CLASS), what="the drag",
                   seen=lambda: pet.console.eval(STAGE_CLASS))
        for moved in range(2 * step, distance + step, step):
            self.session.xdotool("mousemove", start[0] + moved, start[1])
            time.sleep(0.01)
        end = (start[0] + distance, start[1])
        wait_until(lambda: self.session.pointer() == end, what="the pointer at the end")
        self.session.xdotool("mouseup", "1")
        wait_until(lambda: "is-dragging" not in pet.console.eval(STAGE_CLASS),
                   what="the pet set down")
        return end

    def test_every_drag_in_a_row_moves_the_pet_and_keeps_it_under_the_pointer(self):
        pet, window_id = self.start_drawn_cat()
        x, y = HOME_CORNER
        grip = (PET_SIZE // 2, PET_SIZE - 90)  # where the pointer holds the pet
        pointer = (x + grip[0], y + grip[1])
        for distance in (-600, 600, -600, 600):
            pointer = self.drag(pet, pointer, distance)
            expected = (pointer[0] - grip[0], pointer[1] - grip[1], PET_SIZE, PET_SIZE)
            wait_until(lambda: self.session.geometry(window_id) == expected,
                       what=f"the pet under the pointer after a drag of {distance} px",
                       seen=lambda: self.session.geometry(window_id))
            self.assertIn("is-idle", pet.console.eval(STAGE_CLASS))

    def open_settings(self, pet):
        x, y = HOME_CORNER
        self.session.move_pointer(x + PET_SIZE // 2, y + PET_SIZE - 90)
        self.session.xdotool("click", "3")
        pet.click('[data-context-menu] [data-action="settings"]')
        pet.settled_rect_on_screen('[data-panel="settings"] .settings-dialog')

    def test_a_size_picked_with_the_mouse_applies_and_the_settings_stay_open(self):
        pet, window_id = self.start_drawn_cat()
        self.open_settings(pet)
        pet.click('[data-setting="petSize"] button')
        pet.click('[data-setting="petSize"] [role="option"][data-value="large"]')
        # A large pet is 320 px; the open panel widens its window by 330 px.
        wait_until(lambda: self.session.geometry(window_id)[2:] == (320 + 330, 370),
                   what="the window of a large pet with its panel",
                   seen=lambda: self.session.geometry(window_id))
        self.assertEqual(pet.console.eval(SETTINGS)["petSize"], "large")
        self.assertTrue(pet.console.eval(
            "return !!document.querySelector('[data-panel=\"settings\"]')"))
        shown = pet.console.eval(
            "return document.querySelector('[data-setting=\"petSize\"] button').textContent.trim()")
        self.assertEqual(shown, "大")

    def test_the_tray_and_the_settings_agree_on_starting_at_login(self):
        pet, _ = self.start_drawn_cat()
        entries = lambda: glob.glob(os.path.join(pet.config_home, "autostart", "*.desktop"))
        wait_until(lambda: pet.console.eval(SETTINGS) is not None, what="the settings applied")
        self.assertEqual(entries(), [])
        self.assertIsNone(pet.console.call("test:tray_activate", {"item": "autostart"}))
        wait_until(lambda: pet.console.eval(SETTINGS)["autostart"] is True,
                   what="the pages' setting switched on by the tray",
                   seen=lambda: pet.console.eval(SETTINGS))
        self.assertEqual(len(entries()), 1)
        # Another setting applies the whole record: the entry stays.
        self.open_settings(pet)
        checked = "return document.querySelector('[data-setting=\"autostart\"] input').checked"
        self.assertTrue(pet.console.eval(checked))
        pet.click('[data-setting="soundEffects"]')
        wait_until(lambda: pet.console.eval(SETTINGS)["soundEffects"] is True,
                   what="the sound setting applied")
        self.assertEqual(len(entries()), 1)
        # Switching it off in the settings removes the entry.
        pet.click('[data-setting="autostart"]')
        wait_until(lambda: entries() == [], what="the entry removed from the settings")
        self.assertEqual(len(entries()), 0)
        self.assertIs(pet.console.eval(SETTINGS)["autostart"], False)


if __name__ == "__main__":
    main()
