"""A signed-in user picks one of their pets in the real binary's pet picker: its custom pack
downloads from tools/fake-cloud while the picker shows the progress, and then the pet on screen is
that pack instead of the stock cat. After a restart the custom pet is back from the installed
pack, with nothing downloaded again."""

import os

from fake_cloud_process import FakeCloud, sign_in
from purrlo_desktop import HOME_CORNER, PET_SIZE, DesktopTestCase, Grab, main, wait_until

SHOTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build",
                     "desktop-shots")
PICKED = "pet-dog-1"
PICKER = '[data-panel="petPicker"]'
PICKED_ROW = f'{PICKER} [data-pet="{PICKED}"]'
TITLE = "return document.title"
# The canvas plays the pack's frames, and the stock images are hidden.
CUSTOM_SHOWN = ("const canvas = document.querySelector('.pet-canvas');"
                "const image = document.querySelector('.pet-image');"
                "return !!canvas && !!image && document.title === 'Purrlo · 24fps frames' &&"
                " getComputedStyle(canvas).display !== 'none' &&"
                " getComputedStyle(image).display === 'none';")
ROW_STATE = ("const row = document.querySelector(%r);"
             "return row && { disabled: row.disabled,"
             " status: row.querySelector('[data-status]').textContent,"
             " progress: !!row.querySelector('[data-progress]') };")


class PetSelectionTest(DesktopTestCase):
    def setUp(self):
        super().setUp()
        self.cloud = FakeCloud("--authorize-after", "1", "--pack-form", "archive")
        self.session.env["DESKTOP_PET_AI_SERVER_URL"] = self.cloud.origin
        # Odd revisions build the packs from the stock dog's frames: nothing like the stock cat.
        self.cloud.control("POST", "pack", {"form": "archive", "envelope": "wrapped",
                                            "version": "v1", "revision": 1})

    def tearDown(self):
        super().tearDown()
        self.session.env.pop("DESKTOP_PET_AI_SERVER_URL", None)
        self.cloud.stop()

    def visible_windows_titled_purrlo(self, pet):
        found = self.session.run(["xdotool", "search", "--onlyvisible", "--pid",
                                  str(pet.process.pid), "--name", "^Purrlo"]).stdout.split()
        return len(found)

    @staticmethod
    def diagnostic_lines(pet):
        """The playback diagnostic log's lines as (stage, source, detail)."""
        found = [os.path.join(folder, name) for folder, _, names in os.walk(pet.home)
                 for name in names if name == "pet-video-diagnostic.log"]
        if not found:
            return []
        with open(found[0], encoding="utf-8") as log:
            return [line.split("\t")[1:] for line in log.read().splitlines()]

    def custom_ready_lines(self, pet):
        return [line for line in self.diagnostic_lines(pet) if line[:1] == ["custom-ready"]]

    def wait_custom(self, pet, what):
        try:
            wait_until(lambda: pet.console.eval(CUSTOM_SHOWN), timeout=180, what=what)
        except TimeoutError as error:
            state = pet.console.eval(
                "return [document.title, document.querySelector('[data-panel]')?.dataset.panel"
                " || '']")
            raise AssertionError(f"{error}; title and open panel {state}; diagnostics "
                                 f"{self.diagnostic_lines(pet)[-10:]}") from None

    def archive_requests(self):
        return self.cloud.control("GET", "state")["archive_requests"]

    @staticmethod
    def installed(pet, pet_id):
        answer = pet.console.call("load_cached_custom_pet_animations", {"petIdentityId": pet_id})
        return answer is not None and answer.get("animationVersion") == "v1"

    def grab_pet(self, pet):
        # Whatever shows beside it, the pet keeps the home corner.
        return Grab(self.session, *HOME_CORNER, PET_SIZE, PET_SIZE)

    def test_a_picked_pet_downloads_its_pack_shows_it_and_has_it_again_after_a_restart(self):
        # The stock cat as a signed-out user sees it, for comparison; then sign in.
        self.desktop = Grab(self.session, *HOME_CORNER, PET_SIZE, PET_SIZE)
        pet = self.start_pet()
        pet.wait_mapped()
        pet.wait_page()
        pet.close_start_up_login(HOME_CORNER, PET_SIZE)
        wait_until(lambda: pet.console.eval(
            "return !!document.querySelector('.pet-image') &&"
            " getComputedStyle(document.querySelector('.pet-image')).display !== 'none'"),
            timeout=30, what="the stock cat drawn")
        stock = wait_until(lambda: self._drawn(self.grab_pet(pet)), timeout=30,
                           what="the stock cat on screen")
        self.assertIsNotNone(sign_in(pet.console)[0])
        pet.stop()

        # Signed in at start: the list loads and the first pet's pack starts downloading. Slow
        # archives leave time to pick another pet meanwhile.
        self.cloud.control("POST", "faults", {"pack": {"kind": "slow", "delay": 0.05,
                                                       "times": 2}})
        pet = self.start_pet(home=pet.home)
        pet.wait_mapped()
        pet.wait_page()
        wait_until(lambda: pet.console.eval(
            "return document.querySelector('.pet-canvas') !== null") and
            self.cloud.received_since_faults_changed("GET", "/api/chat/conversations"),
            timeout=30, what="the pet list loaded")
        self.open_pet_menu(pet)
        wait_until(lambda: pet.console.eval(
            "return document.querySelector('[data-action=\"pickPet\"]').textContent"
        ) == "当前宠物：小橘", timeout=30, what="the first pet current")
        pet.click('[data-context-menu] [data-action="pickPet"]', text_only=True)
        wait_until(lambda: pet.rect_on_screen(PICKED_ROW), timeout=30, what="the picker")
        before = wait_until(lambda: pet.console.eval(ROW_STATE % PICKED_ROW), what="the row")
        self.assertEqual(before, {"disabled": False, "status": "选择", "progress": False})
        pet.click(PICKED_ROW)

        # The picker stays open and shows the download with its bar while the pack comes in.
        downloading = wait_until(
            lambda: (lambda row: row if row and row["progress"] else None)(
                pet.console.eval(ROW_STATE % PICKED_ROW)),
            timeout=120, what="the picked pet's download in the picker")
        self.assertEqual((downloading["disabled"], downloading["status"]), (True, "后台下载中"))
        os.makedirs(SHOTS, exist_ok=True)
        self.session.screenshot(os.path.join(SHOTS, "pet-picker-downloading.png"))

        wait_until(lambda: pet.rect_on_screen(PICKER) is None, timeout=180,
                   what="the picker closed once the pack is in")
        self.wait_custom(pet, "the custom frames")
        self.assertEqual(self.visible_windows_titled_purrlo(pet), 1)
        self.session.screenshot(os.path.join(SHOTS, "pet-custom.png"))
        custom = wait_until(lambda: self._drawn(self.grab_pet(pet)), timeout=30,
                            what="the custom pet on screen")
        self.assertGreater(custom.differing(stock), PET_SIZE * PET_SIZE // 10)
        self.assertEqual(self.custom_ready_lines(pet)[-1][:2], ["custom-ready", "v1"])
        # Let every download finish before the restart, so none is resumed then.
        wait_until(lambda: self.installed(pet, PICKED) and self.installed(pet, "pet-cat-1"),
                   timeout=180, what="both packs installed")
        pet.stop()
        ready_before = len(self.custom_ready_lines(pet))

        # After a restart the picked pet wears its pack again without any download.
        archives_before = len(self.archive_requests())
        pet = self.start_pet(home=pet.home)
        pet.wait_mapped()
        pet.wait_page()
        self.wait_custom(pet, "the custom pet after the restart")
        again = wait_until(lambda: self._drawn(self.grab_pet(pet)), timeout=30,
                           what="the custom pet on screen again")
        self.assertGreater(again.differing(stock), PET_SIZE * PET_SIZE // 10)
        self.open_pet_menu(pet)
        wait_until(lambda: pet.console.eval(
            "return document.querySelector('[data-action=\"pickPet\"]').textContent"
        ) == "当前宠物：豆豆", what="the picked pet current")
        # The list load re-syncs the pack, which is already installed: nothing is downloaded.
        wait_until(lambda: len(self.custom_ready_lines(pet)) > ready_before, timeout=60,
                   what="the pack synced again")
        self.assertEqual(self.archive_requests()[archives_before:], [])
        self.assertEqual(self.visible_windows_titled_purrlo(pet), 1)

    def _drawn(self, grab):
        """The grab once a pet covers a good part of the bare desktop there."""
        return grab if grab.differing(self.desktop) > PET_SIZE * PET_SIZE // 5 else None


if __name__ == "__main__":
    main()
