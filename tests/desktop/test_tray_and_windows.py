"""The tray's items, the desktop actions and the secondary windows of the real binary.

The tray is a status-notifier indicator; the test desktop has no tray host, so its items are
driven through the test console, which calls the same handlers the menu would."""

import os
import signal
import threading
import time

from purrlo_desktop import (SCREEN_HEIGHT, SCREEN_WIDTH, CommandError, DesktopTestCase, main,
                            processes_in_session, wait_until)
from fake_cloud_process import FakeCloud

PET_SIZE = 280
HOME_X = SCREEN_WIDTH - PET_SIZE - 24
HOME_Y = SCREEN_HEIGHT - PET_SIZE - 24
NO_TRAY_HOST = "no tray host on this desktop"


class TrayAndWindowsTest(DesktopTestCase):
    def tray(self, pet, item):
        self.assertIsNone(pet.console.call("test:tray_activate", {"item": item}))

    def drain_events(self, console):
        while not console.events.empty():
            console.events.get_nowait()

    def events_until(self, console, last, timeout=10.0):
        """Event names received up to and including the first `last`."""
        names = []
        deadline = time.monotonic() + timeout
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise TimeoutError(f"no event {last}; got {names}")
            event, payload = console.events.get(timeout=remaining)
            names.append((event, payload))
            if event == last:
                return names

    def quits_cleanly(self, pet, how, timeout=30, status=0):
        pet.wait_page()
        session_id = pet.process.pid
        wait_until(lambda: len(processes_in_session(session_id)) > 1,
                   what="the web processes of the pet")
        how()
        self.assertEqual(pet.process.wait(timeout=timeout), status, pet.log())
        wait_until(lambda: not processes_in_session(session_id), timeout=30,
                   what="every process of the pet gone")
        self.assertNotIn("AddressSanitizer", pet.log())

    def test_show_hide_toggles_and_reset_brings_the_pet_home(self):
        pet = self.start_pet()
        pet.wait_mapped()
        self.tray(pet, "show_hide")
        wait_until(lambda: not pet.console.window("main")["visible"], what="the pet hidden")
        wait_until(lambda: pet.pet_window_id() is None, what="the pet unmapped")
        self.tray(pet, "show_hide")
        wait_until(lambda: pet.console.window("main")["visible"], what="the pet shown")
        pet.wait_mapped()

        self.assertIsNone(pet.console.call("animate_pet_window", {
            "targetX": 300, "targetY": 200, "arcHeight": 0, "durationMs": 0}))
        window = pet.console.window("main")
        self.assertEqual((window["x"], window["y"]), (300, 200))
        self.tray(pet, "reset_position")
        wait_until(lambda: (lambda w: (w["x"], w["y"]))(pet.console.window("main"))
                   == (HOME_X, HOME_Y), what="the home corner")

    def test_the_start_at_login_item_switches_the_autostart_entry(self):
        pet = self.start_pet()
        folder = os.path.join(pet.config_home, "autostart")
        self.tray(pet, "autostart")
        entries = os.listdir(folder)
        self.assertEqual(len(entries), 1, entries)
        with open(os.path.join(folder, entries[0])) as entry:
            self.assertIn(f"Exec={os.path.realpath(pet.binary)}\n", entry.read())
        self.tray(pet, "autostart")
        self.assertEqual(os.listdir(folder), [])

    def test_simulate_all_while_signed_out_opens_the_login_instead(self):
        pet = self.start_pet()
        pet.wait_page()
        self.tray(pet, "show_hide")
        wait_until(lambda: not pet.console.window("main")["visible"], what="the pet hidden")
        self.drain_events(pet.console)
        self.tray(pet, "simulate_all")
        self.assertEqual(pet.console.wait_event("open-login"), None)
        self.assertTrue(pet.console.window("main")["visible"])
        # A round trip after it: nothing else was sent in between.
        self.assertIsNone(pet.console.call("test:emit", {"event": "marker", "payload": None}))
        self.assertEqual([name for name, _ in self.events_until(pet.console, "marker")],
                         ["marker"])

    def test_desktop_actions_reach_the_pages_in_order(self):
        pet = self.start_pet()
        pet.wait_page()
        self.drain_events(pet.console)
        for action in ("Walk", "simulate_groom", "walk", "simulate_all"):
            self.assertIsNone(pet.console.call("desktop_action", {"action": action}))
        received = self.events_until(pet.console, "pet-event")
        self.assertEqual(received, [("pet-mode", "walk"), received[-1]])
        events = [received[-1][1]]
        for _ in range(7):
            events.append(pet.console.wait_event("pet-event"))
        self.assertEqual([event["eventType"] for event in events],
                         ["eat", "drink", "litter", "sleep", "move", "groom", "play", "alert"])
        for event in events:
            self.assertEqual(event["id"], f"simulation-{event['eventType']}-{event['occurredAt']}")
            self.assertEqual(list(event), ["id", "relatedEventIds", "eventType", "petName",
                                           "message", "occurredAt", "confidence", "source",
                                           "evidenceUrl", "evidence", "reviewStatus"])
        self.assertEqual(events[0]["confidence"], 0.96)

    def test_the_log_says_once_that_there_is_no_tray_host(self):
        pet = self.start_pet()
        pet.wait_page()
        wait_until(lambda: NO_TRAY_HOST in pet.log(), what="the note about the tray")
        self.tray(pet, "show_hide")
        self.tray(pet, "show_hide")
        self.assertEqual(pet.log().count(NO_TRAY_HOST), 1)

    def test_quit_from_the_tray_ends_every_process_with_status_zero(self):
        pet = self.start_pet()
        self.quits_cleanly(pet, lambda: pet.console.request("test:tray_activate",
                                                            {"item": "quit"}))

    def test_quit_as_a_desktop_action_ends_every_process_with_status_zero(self):
        pet = self.start_pet()
        self.quits_cleanly(pet, lambda: pet.console.request("desktop_action", {"action": "quit"}))

    def quits_while_a_worker_waits_on_a_stalled_service(self, how):
        cloud = FakeCloud("--authorize-after", "1")
        self.session.env["DESKTOP_PET_AI_SERVER_URL"] = cloud.origin + "/"
        try:
            pet = self.start_pet()
            pet.wait_page()
            login = pet.console.call("start_qr_login")
            cloud.control("POST", "faults", {"poll": "stall"})
            arguments = {"sessionId": login["session_id"], "pollToken": login["poll_token"]}

            def poll():
                try:
                    pet.console.request("poll_qr_login", arguments, timeout=60)
                except (OSError, TimeoutError):
                    pass

            threading.Thread(target=poll, daemon=True).start()
            exchange = f"/api/desktop-login/sessions/{login['session_id']}/exchange"
            wait_until(lambda: cloud.received_since_faults_changed("POST", exchange),
                       what="the poll waiting on the stalled service")
            # Well inside the login client's 12 s limit: the waiting worker does not hold the exit.
            self.quits_cleanly(pet, lambda: how(pet), timeout=8)
        finally:
            self.session.env.pop("DESKTOP_PET_AI_SERVER_URL", None)
            cloud.stop()

    def test_quit_from_the_tray_while_a_worker_waits_on_a_stalled_service(self):
        self.quits_while_a_worker_waits_on_a_stalled_service(
            lambda pet: pet.console.request("test:tray_activate", {"item": "quit"}))

    def test_ctrl_c_or_a_terminate_signal_while_a_worker_waits_quits_like_the_tray(self):
        # Ctrl-C in the terminal is how a desktop without a tray quits the pet.
        for number in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=number.name):
                self.quits_while_a_worker_waits_on_a_stalled_service(
                    lambda pet, number=number: pet.process.send_signal(number))

    def test_the_chat_window_opens_only_when_signed_in(self):
        cloud = FakeCloud("--authorize-after", "1")
        self.session.env["DESKTOP_PET_AI_SERVER_URL"] = cloud.origin + "/"
        try:
            pet = self.start_pet()
            pet.wait_page()
            with self.assertRaises(CommandError) as refused:
                pet.console.call("open_pet_chat_window")
            self.assertEqual(str(refused.exception), "请先扫码登录")
            self.assertFalse(pet.console.window("pet-chat")["visible"])

            login = pet.console.call("start_qr_login")
            wait_until(lambda: pet.console.call("poll_qr_login", {
                "sessionId": login["session_id"], "pollToken": login["poll_token"]})["status"]
                == "authorized", what="the sign-in")
            self.drain_events(pet.console)
            self.assertIsNone(pet.console.call("open_pet_chat_window"))
            wait_until(lambda: pet.console.window("pet-chat")["visible"], what="the chat window")
            self.assertIsNone(pet.console.wait_event("pet-chat-refresh"))
            wait_until(lambda: self.session.windows_named("Purrlo · 问问宠物",
                                                          pid=pet.process.pid),
                       what="the chat window on screen")
        finally:
            self.session.env.pop("DESKTOP_PET_AI_SERVER_URL", None)
            cloud.stop()


if __name__ == "__main__":
    main()
