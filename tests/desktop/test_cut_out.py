"""Without a compositor the stock cat and dog look as they do with one: the window is cut to the
pet's own opaque pixels, with no dark band where a soft shadow was, and the menu and the login
dialog show whole; the cut follows the pet's pictures (a drag, a double-click), and the pet draws
again as soon as a fullscreen window over it closes."""

import os
import statistics
import subprocess

from fake_cloud_process import FakeCloud, sign_in
from purrlo_desktop import HOME_CORNER, PET_SIZE, DesktopTestCase, Grab, main, wait_until

SHOTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build",
                     "desktop-shots")
# A compositor paints the desktop its own way; the colour is read just outside the window.
MARGIN = 8
FRAME_SHOWN = "return document.querySelector('.pet-image')?.dataset.frame ?? null"
DOG_SHOWN = """
const image = document.querySelector('.pet-image');
return !!image && getComputedStyle(image).display !== 'none' &&
  (image.dataset.frame || '').startsWith('pet-frames-dog/varidora-dog/');
"""
DOG = "pet-dog-1"
LOGIN = '[data-panel="login"]'
GRABS = 6
STAGE_CLASS = "return document.querySelector('.pet-stage').className"
UNSEEN = "return document.documentElement.dataset.unseen === 'true'"


def near_black(pixel):
    return max(pixel) < 48


def desktop_or_shadow(pixel, desktop):
    """The grey desktop, or the desktop under the pet's soft shadow (black at 16 % at most)."""
    grey = max(pixel) - min(pixel) <= 10
    return grey and desktop[0] * 0.78 - 6 <= pixel[0] <= desktop[0] + 6


class PetGrab:
    """The pet window's square with a margin of desktop around it."""

    def __init__(self, session, x, y):
        self.grab = Grab(session, x - MARGIN, y - MARGIN, PET_SIZE + 2 * MARGIN,
                         PET_SIZE + 2 * MARGIN)
        self.desktop = self.grab.pixel(MARGIN // 2, MARGIN // 2)

    def pixel(self, x, y):
        return self.grab.pixel(MARGIN + x, MARGIN + y)

    def shows_desktop(self, x, y):
        return desktop_or_shadow(self.pixel(x, y), self.desktop)


def look(grabs):
    """Over several grabs of the pet window: the most near-black pixels in one of them, and the
    middle of the first and of the last rows that hold the pet itself (not the desktop or its
    shadow)."""
    darkest, tops, bottoms = 0, [], []
    for grab in grabs:
        darkest = max(darkest, sum(1 for y in range(PET_SIZE) for x in range(PET_SIZE)
                                   if near_black(grab.pixel(x, y))))
        rows = [y for y in range(PET_SIZE)
                if any(not grab.shows_desktop(x, y) for x in range(PET_SIZE))]
        tops.append(rows[0] if rows else PET_SIZE)
        bottoms.append(rows[-1] if rows else -1)
    return darkest, statistics.median(tops), statistics.median(bottoms)


def silhouette(grabs, reach=2):
    """Every pixel the pet covers in any of the grabs, widened by `reach` pixels."""
    covered = {(x, y) for grab in grabs for y in range(PET_SIZE) for x in range(PET_SIZE)
               if not grab.shows_desktop(x, y)}
    return {(x + dx, y + dy) for x, y in covered
            for dx in range(-reach, reach + 1) for dy in range(-reach, reach + 1)}


def dark_outside(grabs, shape):
    """The most near-black pixels outside `shape` in one of the grabs."""
    return max(sum(1 for y in range(PET_SIZE) for x in range(PET_SIZE)
                   if (x, y) not in shape and near_black(grab.pixel(x, y))) for grab in grabs)


def corners_show_the_desktop(grab):
    return all(grab.pixel(x, y) == grab.desktop for x, y in ((2, 2), (PET_SIZE - 3, 2)))


def shape_height(extents):
    """The height in xwininfo's "WxH+X+Y" of a window's shape; 0 while it has none."""
    return int(extents.split("x")[1].split("+")[0]) if extents else 0


class CutOutTest(DesktopTestCase):
    session_options = {"compositor": False}

    def setUp(self):
        super().setUp()
        self.session.run(["xsetroot", "-solid", "grey"])

    def tearDown(self):
        if self.session.compositor_process:
            self.session.stop_compositor()
        super().tearDown()

    def grab_pet(self, pet, pictures=GRABS):
        """Grabs of the pet window, each after the page has shown another picture."""
        grabs = []
        for _ in range(pictures):
            shown = pet.console.eval(FRAME_SHOWN)
            wait_until(lambda: pet.console.eval(FRAME_SHOWN) != shown, timeout=20,
                       what="the next frame")
            grabs.append(PetGrab(self.session, *HOME_CORNER))
        return grabs

    def compare_with_a_compositor(self, pet, window_id, name):
        wait_until(lambda: self.session.shape_extents(window_id) is not None, timeout=20,
                   what="the pet window cut out")
        # The pet itself on screen: the shape follows its first pictures.
        wait_until(lambda: look(self.grab_pet(pet, 1))[2] > PET_SIZE // 2, timeout=30,
                   what=f"the {name} on screen")
        cut_grabs = self.grab_pet(pet)
        cut = look(cut_grabs)
        self.shoot(name)

        self.session.start_compositor()
        wait_until(lambda: self.session.shape_extents(window_id) is None, timeout=20,
                   what="the shape removed under a compositor")
        # The page draws anew for the compositor (its shadow back, drawn through GL).
        wait_until(lambda: corners_show_the_desktop(self.grab_pet(pet, 1)[0]), timeout=30,
                   what="the desktop through the window's corners")
        # Twice the grabs: the outline is the union of the poses seen, and more of them seen
        # leaves fewer of the cut grabs' poses outside it.
        whole_grabs = self.grab_pet(pet, 2 * GRABS)
        whole = look(whole_grabs)
        self.session.stop_compositor()
        wait_until(lambda: self.session.shape_extents(window_id) is not None, timeout=20,
                   what="the shape back without a compositor")

        _, top_cut, bottom_cut = cut
        _, top_whole, bottom_whole = whole
        # No dark blob or band: nothing near-black beyond the pet's own outline as a compositor
        # shows it (its soft edge, blended there, shows in its own dark colour here). A kept
        # shadow is thousands of pixels; a pose (a bob, a sway) seen only without the
        # compositor puts a few dozen of the pet's own dark edge outside the outline.
        self.assertLessEqual(dark_outside(cut_grabs, silhouette(whole_grabs)), 200,
                             (name, cut, whole))
        # The whole pet shows, paws included: the same rows within a few pixels.
        self.assertLessEqual(abs(top_cut - top_whole), 4, (name, cut, whole))
        self.assertLessEqual(abs(bottom_cut - bottom_whole), 4, (name, cut, whole))

    def shoot(self, name):
        os.makedirs(SHOTS, exist_ok=True)
        self.session.screenshot(os.path.join(SHOTS, f"cut-out-{name}.png"))

    def open_login_from_the_menu(self, pet):
        self.open_pet_menu(pet)
        pet.click('[data-context-menu] [data-action="signIn"]', text_only=True)
        wait_until(lambda: pet.rect_on_screen(LOGIN), timeout=30, what="the login dialog")

    def shoot_menu(self, pet, window_id, name):
        self.open_pet_menu(pet)
        self.shoot(f"{name}-menu")
        self.session.xdotool("key", "Escape")
        wait_until(lambda: pet.rect_on_screen("[data-context-menu]") is None,
                   what="the menu closed")
        self.wait_alone_at_home(pet, window_id)

    def test_the_stock_cat_looks_the_same_with_and_without_a_compositor(self):
        pet, window_id = self.start_drawn_cat()
        self.shoot_menu(pet, window_id, "cat")
        self.open_login_from_the_menu(pet)
        self.shoot("cat-login")
        pet.click(f"{LOGIN} .panel-close")
        self.wait_cat_at_home(pet, window_id)
        self.compare_with_a_compositor(pet, window_id, "cat")

    def test_the_stock_dog_looks_the_same_with_and_without_a_compositor(self):
        # The stock dog is what a signed-in user's dog wears while it has no pack of its own.
        cloud = FakeCloud("--authorize-after", "1", "--pack-form", "none")
        self.addCleanup(cloud.stop)
        self.session.env["DESKTOP_PET_AI_SERVER_URL"] = cloud.origin
        self.addCleanup(self.session.env.pop, "DESKTOP_PET_AI_SERVER_URL", None)
        pet, _ = self.start_drawn_cat()
        self.assertIsNotNone(sign_in(pet.console)[0])
        pet.stop()
        def listed():
            return cloud.control("GET", "state")["requests"].count(
                ["GET", "/api/chat/conversations"])
        before = listed()

        pet = self.start_pet(home=pet.home)
        window_id = pet.wait_mapped()
        pet.wait_page()
        wait_until(lambda: listed() > before, timeout=30, what="the pet list loaded")
        # Signed in, the pet opens no dialog; the first pet of the list is a cat without a pack.
        self.wait_cat_at_home(pet, window_id)
        self.open_pet_menu(pet)
        pet.click('[data-context-menu] [data-action="pickPet"]', text_only=True)
        row = f'[data-panel="petPicker"] [data-pet="{DOG}"]'
        wait_until(lambda: pet.rect_on_screen(row), timeout=30, what="the dog in the picker")
        pet.click(row)
        wait_until(lambda: pet.console.eval(DOG_SHOWN), timeout=30, what="the stock dog drawn")
        # The switch notice widens the window for a while; the pet alone is compared.
        self.wait_alone_at_home(pet, window_id)
        self.compare_with_a_compositor(pet, window_id, "dog")
        # The compositor came and went: the pages still answer, resize for the menu and open
        # new windows (in a process that composited with GL, WebKit stalls them without it, so
        # the pages start again in a fresh one: the menu opens once the dog is back).
        wait_until(lambda: pet.console.eval(DOG_SHOWN) and self.open_pet_menu(pet), timeout=60,
                   interval=1, what="the menu after the compositor left")
        self.shoot("dog-menu")
        self.session.xdotool("key", "Escape")
        self.wait_alone_at_home(pet, window_id)

        # Signed out by the service (the chat's next question finds out), the dog stays and its
        # login dialog opens by itself.
        cloud.control("POST", "revoke", {})
        pet.open_chat_ready()
        self.session.xdotool("type", "--delay", "30", "hello")
        self.session.xdotool("key", "Return")
        wait_until(lambda: pet.rect_on_screen(LOGIN), timeout=30, what="the login dialog")
        self.assertTrue(pet.console.eval(DOG_SHOWN))
        self.shoot("dog-login")

    def test_the_cut_follows_the_pet_after_a_drag_and_a_double_click(self):
        pet, window_id = self.start_drawn_cat()
        wait_until(lambda: self.session.shape_extents(window_id) is not None, timeout=20,
                   what="the pet window cut out")
        # Dragged 300 px to the left: the pet window moves, and the cat shows there too.
        x, y, width, height = pet.shown()
        grip = (x + width // 2, y + height - 90)
        self.session.move_pointer(*grip)
        self.session.xdotool("mousedown", "1")
        # Past the 6 px threshold the platform takes the window over from where the pointer is.
        self.session.xdotool("mousemove", grip[0] - 20, grip[1])
        wait_until(lambda: "is-dragging" in pet.console.eval(STAGE_CLASS), what="the drag")
        for step in range(2, 21):
            self.session.xdotool("mousemove", grip[0] - step * 20, grip[1])
        self.session.xdotool("mouseup", "1")
        wait_until(lambda: "is-dragging" not in pet.console.eval(STAGE_CLASS), timeout=30,
                   what="the pet set down")
        wait_until(lambda: pet.shown()[0] <= x - 200, timeout=30, what="the pet dragged",
                   seen=pet.shown)
        self.assert_cat_inside_its_shape(pet, window_id)

        # A double-click: a reaction state and a notice, and the cut grows for the notice.
        x, y, width, height = pet.shown()
        self.session.move_pointer(x + width // 2, y + height - 90)
        self.session.xdotool("click", "--repeat", "2", "--delay", "80", "1")
        wait_until(lambda: pet.console.eval(
            "return !!document.querySelector('.pet-notice')"), timeout=30, what="the notice")
        wait_until(lambda: shape_height(self.session.shape_extents(window_id)) > PET_SIZE,
                   timeout=30, what="the cut grown for the notice",
                   seen=lambda: self.session.shape_extents(window_id))
        self.assert_cat_inside_its_shape(pet, window_id)

    def assert_cat_inside_its_shape(self, pet, window_id):
        """The cut covers the cat as the page draws it now: the lower half of the window, where
        the cat stands, shows it and not the grey desktop."""
        def cat_shows():
            x, y, width, height = pet.shown()
            grab = PetGrab(self.session, x + width - PET_SIZE, y + height - PET_SIZE)
            pet_pixels = sum(1 for row in range(PET_SIZE // 2, PET_SIZE)
                             for column in range(PET_SIZE) if not grab.shows_desktop(column, row))
            return pet_pixels > 4000
        wait_until(cat_shows, timeout=30, what="the cat inside the cut",
                   seen=lambda: self.session.shape_extents(window_id))

    def test_the_pet_draws_again_once_a_fullscreen_window_over_it_closes(self):
        pet, _ = self.start_drawn_cat()
        for compositor in (False, True):
            if compositor:
                self.session.start_compositor()
            cover = subprocess.Popen(["xmessage", "-title", "cover", "cover"],
                                     env=self.session.env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
            try:
                cover_id = wait_until(lambda: self.session.windows_named("cover"), timeout=30,
                                      what="the cover window")[0]
                self.session.run(["wmctrl", "-i", "-r", str(cover_id), "-b", "add,fullscreen"])
                self.session.run(["wmctrl", "-i", "-a", str(cover_id)])
                # Covered: the page is told, and holds its frame.
                wait_until(lambda: pet.console.eval(UNSEEN), timeout=30,
                           what=f"the pet told it cannot be seen (compositor: {compositor})")
            finally:
                cover.terminate()
                cover.wait(timeout=10)
            held = pet.console.eval(FRAME_SHOWN)
            wait_until(lambda: pet.console.eval(FRAME_SHOWN) != held, timeout=30,
                       what=f"a new frame after the cover closed (compositor: {compositor})")
            self.assertFalse(pet.console.eval(UNSEEN))


if __name__ == "__main__":
    main()
