"""Without a compositor the desktop still shows around the pet: the pet window is cut to the
pet's own pixels, and made whole again when a compositor blends it."""

from purrlo_desktop import PET_SIZE, DesktopTestCase, Grab, main, wait_until

DESKTOP_COLOUR = (0x3A, 0x6E, 0xA5)
MARGIN = 8


class NoCompositorTest(DesktopTestCase):
    session_options = {"compositor": False}

    def setUp(self):
        super().setUp()
        self.session.run(["xsetroot", "-solid", "#%02x%02x%02x" % DESKTOP_COLOUR])

    def grab_around_pet(self):
        """The pet window with a margin of desktop around it; answers the grab, the window's size
        and the desktop's colour just outside the window (a compositor paints its own). The page
        may have grown its window to the left and up for its login dialog."""
        x, y, width, height = self.session.geometry(self.window_id)
        grab = Grab(self.session, x - MARGIN, y - MARGIN, width + 2 * MARGIN,
                    height + 2 * MARGIN)
        return grab, (width, height), grab.pixel(MARGIN // 2, MARGIN // 2)

    def corners_show_the_desktop(self):
        grab, (width, height), desktop = self.grab_around_pet()
        # The top right: above the cat, right of any dialog.
        corners = ((width - 4, 3), (width - 40, 3), (width - 4, 40))
        return desktop != (0, 0, 0) and all(
            grab.pixel(MARGIN + x, MARGIN + y) == desktop for x, y in corners)

    def pet_pixels(self):
        grab, (width, height), desktop = self.grab_around_pet()
        return sum(1 for y in range(height - PET_SIZE // 2, height)
                   for x in range(width - PET_SIZE, width)
                   if grab.pixel(MARGIN + x, MARGIN + y) != desktop)

    def test_the_desktop_shows_around_the_pet_with_and_without_a_compositor(self):
        _, window_id = self.start_drawn_cat()
        self.window_id = window_id
        wait_until(self.corners_show_the_desktop, timeout=20,
                   what="the desktop in the corners of the pet window")
        extents = self.session.shape_extents(window_id)
        self.assertIsNotNone(extents, "the pet window is not shaped")
        # The cat itself is on screen, not cut away with the rest, and still no black box.
        wait_until(lambda: self.pet_pixels() > 2000, timeout=20, what="the cat on screen")
        wait_until(self.corners_show_the_desktop, timeout=20,
                   what="the desktop in the corners beside the drawn cat")

        # A compositor arrives: the window is whole again and truly transparent.
        self.session.start_compositor()
        wait_until(lambda: self.session.shape_extents(window_id) is None, timeout=20,
                   what="the shape removed under a compositor")
        wait_until(self.corners_show_the_desktop, timeout=20,
                   what="the desktop through the transparent window")
        wait_until(lambda: self.pet_pixels() > 2000, timeout=20, what="the cat on screen")

        # And leaves again: the shape comes back.
        self.session.stop_compositor()
        wait_until(lambda: self.session.shape_extents(window_id) is not None, timeout=20,
                   what="the shape back without a compositor")
        wait_until(self.corners_show_the_desktop, timeout=20,
                   what="the desktop in the corners again")


if __name__ == "__main__":
    main()
