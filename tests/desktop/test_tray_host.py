"""The tray icon under a real status-notifier host: Xfce's panel with its status tray plugin.

The pet's indicator registers with the panel's watcher, the panel draws its icon, and a click with
the pointer opens the pet's menu, whose entries hide and show the pet and quit it."""

from purrlo_desktop import DesktopTestCase, Grab, TrayHost, main, processes_in_session, wait_until


def viewable_windows(session):
    """Ids of the root's children that are on screen now (a popped-up menu is one of them)."""
    tree = session.run(["xwininfo", "-root", "-children"]).stdout
    ids = [line.split()[0] for line in tree.splitlines() if line.strip().startswith("0x")]
    return {int(window, 16) for window in ids
            if "Map State: IsViewable" in session.run(["xwininfo", "-id", window]).stdout}


def changed_box(before, after, tolerance=24):
    """The bounding box (x0, y0, x1, y1) of the pixels that differ between two grabs, or None."""
    xs, ys = [], []
    for y in range(after.height):
        for x in range(after.width):
            if max(abs(a - b) for a, b in zip(before.pixel(x, y), after.pixel(x, y))) > tolerance:
                xs.append(x)
                ys.append(y)
    return (min(xs), min(ys), max(xs) + 1, max(ys) + 1) if xs else None


class TrayHostTest(DesktopTestCase):
    host = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            cls.host = TrayHost(cls.session).start()
        except BaseException:
            super().tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.host:
            cls.host.stop()
        super().tearDownClass()

    def panel_grab(self):
        x, y, width, height = self.session.geometry(self.host.panel_window())
        return (x, y), Grab(self.session, x, y, width, height)

    def icon_spot(self, empty_panel):
        """The middle of what the pet's item added to the panel, once the panel has drawn it."""
        def drawn():
            origin, now = self.panel_grab()
            box = changed_box(empty_panel, now)
            return (origin[0] + (box[0] + box[2]) // 2, origin[1] + (box[1] + box[3]) // 2) \
                if box else None
        return wait_until(drawn, timeout=30, what="the pet's icon on the panel")

    def open_menu(self, spot):
        """Clicks the icon; answers the geometry of the menu that pops up."""
        before = viewable_windows(self.session)
        self.session.move_pointer(*spot)
        self.session.xdotool("click", "1")
        def menu():
            # The menu and the popup window GTK keeps beside it: the menu is the tall one, once
            # it has its final size (its entries are clicked from its edges).
            shown = [self.session.geometry(window)
                     for window in viewable_windows(self.session) - before]
            tall = [geometry for geometry in shown if geometry[3] > 100]
            return max(tall, key=lambda geometry: geometry[2] * geometry[3]) if tall else None
        return wait_until(menu, timeout=15, what="the tray menu")

    def choose(self, menu, entry):
        """Clicks the first ("显示/隐藏桌宠") or last ("退出") entry of the menu."""
        x, y, width, height = menu
        # GTK menus have a few pixels of padding around entries about 26 px tall.
        target_y = y + 16 if entry == "first" else y + height - 16
        self.session.move_pointer(x + width // 2, target_y)
        self.session.xdotool("click", "1")

    def test_a_click_on_the_icon_opens_the_menu_that_hides_shows_and_quits_the_pet(self):
        _, empty_panel = self.panel_grab()
        pet = self.start_pet()
        pet.wait_mapped()
        pet.wait_page()
        wait_until(lambda: self.host.registered_items(), timeout=30,
                   what="the pet's item registered with the watcher")
        self.assertNotIn("no tray host", pet.log())
        spot = self.icon_spot(empty_panel)

        self.choose(self.open_menu(spot), "first")
        wait_until(lambda: not pet.console.window("main")["visible"], what="the pet hidden")
        wait_until(lambda: pet.pet_window_id() is None, what="the pet unmapped")

        self.choose(self.open_menu(spot), "first")
        wait_until(lambda: pet.console.window("main")["visible"], what="the pet shown")
        pet.wait_mapped()

        session_id = pet.process.pid
        self.choose(self.open_menu(spot), "last")
        self.assertEqual(pet.process.wait(timeout=30), 0, pet.log())
        wait_until(lambda: not processes_in_session(session_id), timeout=30,
                   what="every process of the pet gone")
        # Its item leaves the panel with it.
        wait_until(lambda: not self.host.registered_items(), timeout=30,
                   what="the pet's item gone from the watcher")


if __name__ == "__main__":
    main()
