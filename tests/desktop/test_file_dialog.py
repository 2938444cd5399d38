"""The open-file dialog answers the chosen path, or null when the user cancels."""

import os
import threading
import time

from purrlo_desktop import DesktopTestCase, main, page_call, wait_until

DIALOG_TITLE = "选择文件"


class FileDialogTest(DesktopTestCase):
    def open_dialog(self, pet):
        """Opens the dialog from the chat page, as the chat window does; answers a result holder."""
        result = {}

        def call():
            result["answer"] = pet.console.eval(
                page_call("toolkit:open_file_dialog",
                          {"filterName": "图片", "extensions": "png,jpg"}, timeout_ms=50000),
                label="pet-chat", timeout=60)

        caller = threading.Thread(target=call, daemon=True)
        caller.start()
        dialog = wait_until(lambda: self.session.windows_named(DIALOG_TITLE), timeout=30,
                            what="the file dialog")[0]
        return caller, dialog, result

    def test_cancelling_answers_null(self):
        pet = self.start_pet()
        pet.wait_mapped()
        pet.wait_page("pet-chat")
        caller, dialog, result = self.open_dialog(pet)
        self.session.xdotool("windowactivate", "--sync", dialog)
        self.session.xdotool("key", "Escape")
        caller.join(timeout=30)
        self.assertEqual(result.get("answer"), {"ok": True, "value": None})

    def test_a_chosen_file_answers_its_path(self):
        pet = self.start_pet()
        pet.wait_mapped()
        pet.wait_page("pet-chat")
        photo = os.path.join(pet.home, "Photo.PNG")  # upper case still matches the filter
        with open(photo, "wb") as out:
            out.write(b"\x89PNG\r\n\x1a\n")
        caller, dialog, result = self.open_dialog(pet)
        self.session.xdotool("windowactivate", "--sync", dialog)
        # Real key presses (XTEST): GTK ignores text sent to a window as synthetic events.
        # "/" opens the location entry; then the whole path replaces whatever it holds.
        self.session.xdotool("key", "slash")
        time.sleep(0.5)
        self.session.xdotool("key", "ctrl+a")
        self.session.xdotool("type", "--delay", "20", photo)
        time.sleep(0.3)
        self.session.xdotool("key", "Return")
        caller.join(timeout=30)
        if "answer" not in result:
            self.session.screenshot(os.path.join(os.environ.get("PURRLO_SHOTS", "/tmp"),
                                                 "file-dialog.png"))
        self.assertEqual(result.get("answer"), {"ok": True, "value": photo})


if __name__ == "__main__":
    main()
