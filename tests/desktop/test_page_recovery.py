"""The pet outlives its web process: when the process that draws its pages dies, the host loads
the pages again in a new one, and the pet is back on screen and answers the pointer."""

import os
import signal

from purrlo_desktop import (HOME_CORNER, PET_SIZE, DesktopTestCase, main,
                            processes_in_session, wait_until)

PAGE_AGE = "return performance.now()"


class PageRecoveryTest(DesktopTestCase):
    def web_processes(self, pet):
        return processes_in_session(pet.process.pid, name="WebKitWebProces")

    def test_a_killed_web_process_brings_the_pages_back(self):
        pet, window_id = self.start_drawn_cat()
        killed = wait_until(lambda: self.web_processes(pet), what="the pages' web process")
        age = pet.console.eval(PAGE_AGE)
        for pid in killed:
            os.kill(pid, signal.SIGKILL)

        wait_until(lambda: (lambda now: now is not None and now < age)(
            pet.console.eval(PAGE_AGE)), timeout=60, what="the page loaded again")
        self.assertTrue(set(self.web_processes(pet)).isdisjoint(killed))
        # Signed out, the page starts as at launch: with its login dialog, then the cat alone.
        pet.close_start_up_login(HOME_CORNER, PET_SIZE)
        self.wait_cat_at_home(pet, window_id)
        self.open_pet_menu(pet)
        self.assertIn("the main window's page ended (crashed); loading it again", pet.log())


if __name__ == "__main__":
    main()
