"""The real binary draws the pet: the stock cat standing on the bottom edge of its see-through
window, animating, answering a double-click with a notice and following a drag."""

import os
import time

from purrlo_desktop import SCREEN_HEIGHT, SCREEN_WIDTH, DesktopTestCase, Grab, main, wait_until

PET_SIZE = 280
HOME = (SCREEN_WIDTH - PET_SIZE - 24, SCREEN_HEIGHT - PET_SIZE - 24)
SHOTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build",
                     "desktop-shots")
REACTION_LINES = {
    "好舒服呀～", "再摸摸我", "我也喜欢你", "呼噜呼噜～",
    "来玩呀！", "抓到你啦～", "一起玩一会儿", "今天也要有活力！",
    "咦？什么声音？", "我发现动静了", "让我看看～", "保持警觉！",
}

STAGE_CLASS = "return document.querySelector('.pet-stage').className"
FRAME_SHOWN = "return document.querySelector('.pet-image')?.dataset.frame ?? null"
# The pet's drop shadow is black at 16 % at most: over the flat gray desktop no shade of gray can
# come out darker than this share of the desktop's own brightness.
SHADOW_FLOOR = 0.84 - 0.06


def viewable_windows(session):
    """Ids of the root's children that are on screen now (menus are such windows too)."""
    tree = session.run(["xwininfo", "-root", "-children"]).stdout
    ids = [line.split()[0] for line in tree.splitlines() if line.strip().startswith("0x")]
    return {window for window in ids
            if "Map State: IsViewable" in session.run(["xwininfo", "-id", window]).stdout}


class PetDrawingTest(DesktopTestCase):
    def start_cat(self):
        return self.start_drawn_cat()

    def test_the_cat_stands_on_the_bottom_edge_of_a_see_through_window_and_moves(self):
        desktop = Grab(self.session, *HOME, PET_SIZE, PET_SIZE)
        pet, window_id = self.start_cat()
        # The page has painted once the cat's pixels are on screen; the window's last frame from
        # before it shrank to the pet (the start-up login) may still show for a moment, so wait
        # for a frame where nothing is drawn in the corners: there the desktop shows through.
        first = wait_until(lambda: self._painted(desktop), timeout=20, what="the cat on screen",
                           seen=lambda: self._corners(Grab(self.session, *HOME, PET_SIZE, PET_SIZE),
                                                      desktop))
        os.makedirs(SHOTS, exist_ok=True)
        self.session.screenshot(os.path.join(SHOTS, "pet-drawing.png"))

        # The cat fills a good part of the window and stands on its bottom edge.
        self.assertGreater(first.differing(desktop), PET_SIZE * PET_SIZE // 5)
        self.assertGreater(first.differing(desktop, rows=(PET_SIZE - 12, PET_SIZE)), 300)
        # Its frames change on their own (152 ms each).
        wait_until(lambda: Grab(self.session, *HOME, PET_SIZE, PET_SIZE).differing(first) > 100,
                   timeout=10, what="the next frame on screen")

    CORNERS = (((0, 24), (0, 24)), ((PET_SIZE - 24, PET_SIZE), (0, 24)))

    def _corners(self, grab, desktop):
        return [grab.differing(desktop, rows=rows, columns=columns)
                for columns, rows in self.CORNERS]

    def _painted(self, desktop):
        grab = Grab(self.session, *HOME, PET_SIZE, PET_SIZE)
        drawn = grab.differing(desktop, rows=(PET_SIZE - 12, PET_SIZE)) > 300
        return grab if drawn and not any(self._corners(grab, desktop)) else None

    def test_a_double_click_shows_a_notice_above_the_pet_in_a_window_grown_upwards(self):
        pet, window_id = self.start_cat()
        x, y = HOME
        self.session.move_pointer(x + PET_SIZE // 2, y + PET_SIZE - 90)
        self.session.xdotool("click", "--repeat", "2", "--delay", "60", "1")
        # 86 px taller, the bottom-right corner where it was.
        wait_until(lambda: self.session.geometry(window_id) == (x, y - 86, PET_SIZE, 366),
                   what="the window grown for the notice",
                   seen=lambda: (self.session.geometry(window_id), pet.console.eval(
                       "return document.querySelector('[data-pet-notice]')?.textContent ?? null"),
                                 pet.console.eval(STAGE_CLASS)))
        line = pet.console.eval(
            "return document.querySelector('[data-pet-notice]')?.textContent.trim() ?? null")
        self.assertIn(line, REACTION_LINES)
        self.assertRegex(pet.console.eval(STAGE_CLASS), r"\bis-(happy|roam|curious)\b")
        # 3.2 s later the pet rests and the window is the pet again. The notice and the reaction
        # end on timers of their own, so the rest may show a moment after the window shrinks.
        wait_until(lambda: self.session.geometry(window_id) == (x, y, PET_SIZE, PET_SIZE),
                   timeout=10, what="the window back to the pet's size")
        wait_until(lambda: "is-idle" in pet.console.eval(STAGE_CLASS), what="the pet at rest")

    def test_a_drag_moves_the_window_with_the_pointer_and_sets_the_pet_down_idle(self):
        pet, window_id = self.start_cat()
        x, y = HOME
        grip = (x + PET_SIZE // 2, y + PET_SIZE - 90)
        self.session.move_pointer(*grip)
        self.session.xdotool("mousedown", "1")
        # Past the 6 px threshold the pet hangs in the air and the window follows the pointer.
        self.session.xdotool("mousemove", grip[0] - 20, grip[1] - 12)
        wait_until(lambda: "is-dragging" in pet.console.eval(STAGE_CLASS), what="the drag",
                   seen=lambda: (pet.console.eval(STAGE_CLASS), pet.shown()))
        self.assertIn("is-dragged", pet.console.eval(STAGE_CLASS))
        time.sleep(1.5)
        for step in range(2, 31):
            self.session.xdotool("mousemove", grip[0] - step * 20, grip[1] - step * 12)
            time.sleep(0.02)
        self.session.xdotool("mouseup", "1")
        wait_until(lambda: "is-dragging" not in pet.console.eval(STAGE_CLASS),
                   what="the pet set down")
        self.assertIn("is-idle", pet.console.eval(STAGE_CLASS))
        moved_x, moved_y, width, height = self.session.geometry(window_id)
        self.assertEqual((width, height), (PET_SIZE, PET_SIZE))
        # It kept the point it was grabbed by under the pointer: 600 px left, 360 px up.
        self.assertLess(abs(moved_x - (x - 600)), 20)
        self.assertLess(abs(moved_y - (y - 360)), 20)

    def test_a_right_click_on_the_pet_opens_its_own_menu_and_none_of_the_platform(self):
        pet, window_id = self.start_cat()
        x, y = HOME
        spot = (x + PET_SIZE // 2, y + PET_SIZE - 90)
        self.session.move_pointer(*spot)
        before = viewable_windows(self.session)
        pet.console.eval("window.__rightClicks = 0; document.addEventListener('contextmenu', "
                         "() => { window.__rightClicks += 1; }); return true")
        self.session.xdotool("click", "3")
        # The page saw the right click, so anything the platform would show is up by now.
        wait_until(lambda: pet.console.eval("return window.__rightClicks") == 1,
                   what="the right click in the page")
        # The pet's own menu opens instead, in the window widened to the left and upwards.
        wait_until(lambda: self.session.geometry(window_id) ==
                   (x - 330, y - 90, PET_SIZE + 330, 370), what="the window widened for the menu")
        self.assertIsNotNone(pet.rect_on_screen("[data-context-menu]"))
        # A key pressed after the click reaches the page only once the click has been handled
        # whole; a platform menu would also take the keyboard and keep the key from the page.
        pet.console.eval("window.__keys = 0; document.addEventListener('keydown', "
                         "() => { window.__keys += 1; }, true); return true")
        self.session.xdotool("key", "shift")
        wait_until(lambda: pet.console.eval("return window.__keys") >= 1,
                   what="the key after the right click in the page")
        self.assertEqual(viewable_windows(self.session) - before, set())
        # Nothing else happened to the pet either: it was no drag and no double-click.
        self.assertIn("is-idle", pet.console.eval(STAGE_CLASS))
        self.session.xdotool("key", "Escape")
        wait_until(lambda: self.session.geometry(window_id) == (x, y, PET_SIZE, PET_SIZE),
                   what="the menu closed and the window back to the pet")

    def test_after_the_menu_closes_the_see_through_parts_are_the_desktop(self):
        x, y = HOME
        desktop = Grab(self.session, *HOME, PET_SIZE, PET_SIZE)
        gray = desktop.pixel(0, 0)[0]
        self.assertEqual(set(desktop.pixels), {gray}, "the desktop is one flat gray here")
        # The start-up login dialog and its shadow fill the widened window, then close.
        pet, window_id = self.start_cat()
        self.session.move_pointer(x + PET_SIZE // 2, y + PET_SIZE - 90)
        self.session.xdotool("click", "3")
        wait_until(lambda: self.session.geometry(window_id) ==
                   (x - 330, y - 90, PET_SIZE + 330, 370), what="the window widened for the menu")
        wait_until(lambda: pet.rect_on_screen("[data-context-menu]"), what="the menu")
        self.session.xdotool("key", "Escape")
        wait_until(lambda: self.session.geometry(window_id) == (x, y, PET_SIZE, PET_SIZE),
                   what="the menu closed and the window back to the pet")
        # Let the cat go through a good many frames: each one is drawn over the last.
        frames = set()

        def a_dozen_frames():
            frames.add(pet.console.eval(FRAME_SHOWN))
            return len(frames) >= 12

        wait_until(a_dozen_frames, timeout=30, what="a dozen frames of the cat")
        shown = Grab(self.session, *HOME, PET_SIZE, PET_SIZE)
        os.makedirs(SHOTS, exist_ok=True)
        self.session.screenshot(os.path.join(SHOTS, "pet-after-panels.png"))
        # Above the cat's ears the window is see-through: exactly the desktop.
        self.assertEqual(shown.differing(desktop, rows=(0, 16), tolerance=1), 0)
        # Where the page draws only the pet's shadow, the desktop shows through darkened by that
        # shadow and no more: no gray left over from the panels or from earlier frames.
        too_dark = [(column, row) for row in range(PET_SIZE) for column in range(PET_SIZE)
                    if self._gray_darker_than(shown.pixel(column, row), gray * SHADOW_FLOOR)]
        self.assertEqual(too_dark[:5], [], f"{len(too_dark)} pixels darker than the shadow")

    @staticmethod
    def _gray_darker_than(pixel, level):
        return max(pixel) - min(pixel) <= 6 and max(pixel) < level

    def test_the_page_retitles_its_own_window(self):
        pet, window_id = self.start_cat()
        self.assertIsNone(
            pet.console.call("toolkit:window_set_title", {"title": "Purrlo · 24fps frames"}))
        # xprop may spell the middle dot as escaped bytes, so look at both ends of the name.
        def shown_name():
            return self.session.property(window_id, "_NET_WM_NAME").split(" = ", 1)[-1]
        wait_until(lambda: shown_name().startswith('"Purrlo ') and
                   shown_name().endswith(' 24fps frames"'), what="the new window title")


if __name__ == "__main__":
    main()
