"""The real binary starts, places and remembers its pet window, and stays a single copy."""

import errno
import os
import socket
import time

from purrlo_desktop import (SCREEN_HEIGHT, SCREEN_WIDTH, SINGLE_INSTANCE_PORT, CommandError,
                            DesktopTestCase, main, page_call, wait_until)

PET_SIZE = 280
HOME_X = SCREEN_WIDTH - PET_SIZE - 24
HOME_Y = SCREEN_HEIGHT - PET_SIZE - 24

# Calls a command the way the pages do: the bridge's DOM event out, window.__PURRLO__.reply back.


def read_text(path):
    with open(path) as text:
        return text.read()


class StartupTest(DesktopTestCase):
    def position_file(self, pet):
        return os.path.join(pet.application_folder(pet.config_home), "window-position.json")

    def test_pet_window_is_mapped_at_the_home_corner_above_all_on_every_workspace(self):
        pet = self.start_pet()
        window_id = pet.wait_mapped()
        self.assertEqual(wait_until(
            lambda: self.session.geometry(window_id) == (HOME_X, HOME_Y, PET_SIZE, PET_SIZE),
            what="the home corner"), True)
        state = pet.console.window("main")
        self.assertEqual((state["x"], state["y"], state["width"], state["height"], state["visible"]),
                         (HOME_X, HOME_Y, PET_SIZE, PET_SIZE, True))
        wm_state = self.session.property(window_id, "_NET_WM_STATE")
        for flag in ("_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR",
                     "_NET_WM_STATE_SKIP_PAGER"):
            self.assertIn(flag, wm_state)
        # On every workspace: openbox says so with the "all desktops" number, not a state flag.
        desktop = self.session.property(window_id, "_NET_WM_DESKTOP")
        self.assertIn(str(0xFFFFFFFF), desktop)
        # A visual with an alpha channel, so the desktop shows through around the pet.
        self.assertIn("Depth: 32", self.session.window_info(window_id))
        for label in ("pet-chat", "live"):
            secondary = pet.console.window(label)
            self.assertTrue(secondary["exists"], label)
            self.assertFalse(secondary["visible"], label)

    def test_a_move_is_saved_and_restored_on_the_next_start(self):
        pet = self.start_pet()
        pet.wait_mapped()
        pet.wait_page()
        pet.close_start_up_login((HOME_X, HOME_Y), PET_SIZE)
        self.assertIsNone(pet.console.call("animate_pet_window", {
            "targetX": 400, "targetY": 300, "arcHeight": 40, "durationMs": 240}))
        window_id = pet.pet_window_id()
        wait_until(lambda: self.session.geometry(window_id)[:2] == (400, 300), what="the move")
        position_file = self.position_file(pet)
        wait_until(lambda: read_text(position_file) == '{"x":400,"y":300}',
                   what="the saved position")
        home = pet.home
        pet.stop()

        again = self.start_pet(home=home)
        window_id = again.wait_mapped()
        again.wait_page()
        # Signed out, the login dialog widens the window around the pet standing at 400, 300.
        wait_until(lambda: self.session.geometry(window_id) == (400 - 330, 300 - 90, 610, 370),
                   what="the restored position")
        state = again.console.window("main")
        self.assertEqual((state["x"], state["y"]), (400 - 330, 300 - 90))

    def test_a_saved_position_off_every_screen_falls_back_to_the_home_corner(self):
        pet = self.start_pet()
        # Placing the pet at start is a move too, so the file appears.
        position_file = wait_until(lambda: self.position_file(pet), what="the position file")
        wait_until(lambda: os.path.exists(position_file), what="the position file")
        home = pet.home
        pet.stop()
        with open(position_file, "w") as out:
            out.write('{"x":-5000,"y":-5000}')
        again = self.start_pet(home=home)
        window_id = again.wait_mapped()
        wait_until(lambda: self.session.geometry(window_id)[:2] == (HOME_X, HOME_Y),
                   what="the home corner")

    def test_a_second_start_exits_zero_and_brings_the_hidden_pet_forward(self):
        pet = self.start_pet()
        window_id = pet.wait_mapped()
        self.assertIsNone(pet.console.call("toolkit:window_hide"))
        wait_until(lambda: not pet.console.window("main")["visible"], what="the pet hidden")
        wait_until(lambda: pet.pet_window_id() is None, what="the pet window unmapped")

        started = time.monotonic()
        self.assertEqual(pet.run_again(), 0)
        self.assertLess(time.monotonic() - started, 30)
        wait_until(lambda: pet.console.window("main")["visible"], what="the pet shown")
        window_id = pet.wait_mapped()
        wait_until(lambda: self.session.active_window() == window_id, what="the pet focused")
        # It comes back where it was, not where the window manager would put a new window.
        self.assertEqual(self.session.geometry(window_id)[:2], (HOME_X, HOME_Y))
        self.assertEqual(len(self.session.windows_named("Purrlo")), 1)

    def test_connections_to_the_single_instance_port_do_not_show_the_pet(self):
        pet = self.start_pet()
        pet.wait_mapped()
        pet.console.call("toolkit:window_hide")
        wait_until(lambda: pet.pet_window_id() is None, what="the pet window unmapped")
        for said in (b"", b"show", b"GET / HTTP/1.1\r\nHost: 127.0.0.1:47843\r\n\r\n"):
            with socket.create_connection(("127.0.0.1", SINGLE_INSTANCE_PORT), timeout=5) as client:
                # The listener may have closed it before these bytes arrive.
                try:
                    client.sendall(said)
                    client.shutdown(socket.SHUT_WR)
                    self.assertEqual(client.recv(1), b"")  # closed unheard
                except OSError as error:
                    if error.errno not in (errno.ENOTCONN, errno.ECONNRESET, errno.EPIPE):
                        raise
        # The listener has closed them; a show it posted would reach the loop before this call.
        self.assertFalse(pet.console.window("main")["visible"])
        # A real second start after them: once it has shown the pet, they have been decided.
        self.assertEqual(pet.run_again(), 0)
        wait_until(pet.pet_window_id, what="the pet window shown by the second start")
        self.assertTrue(pet.console.window("main")["visible"])

    def test_a_console_command_round_trips_with_its_answer_and_its_errors(self):
        pet = self.start_pet()
        window_id = pet.wait_mapped()
        # The pet page sizes its window when it loads; let it settle so the two requests do not race.
        pet.wait_page()
        wait_until(lambda: self.session.geometry(window_id) == (HOME_X, HOME_Y, 280, 280),
                   what="the pet page's own size")
        self.assertIsNone(pet.console.call("resize_pet_window", {"width": 300, "height": 320}))
        # The bottom-right corner stays put, so the pet keeps standing where it stood.
        expected = (HOME_X - 20, HOME_Y - 40, 300, 320)
        wait_until(lambda: self.session.geometry(window_id) == expected, what="the resize")
        state = pet.console.window("main")
        self.assertEqual((state["x"], state["y"], state["width"], state["height"]), expected)
        with self.assertRaises(CommandError) as missing:
            pet.console.call("resize_pet_window", {"height": 320})
        self.assertIn("width", str(missing.exception))
        with self.assertRaises(CommandError):
            pet.console.call("no_such_command")

    def test_a_command_called_by_the_pet_page_round_trips(self):
        pet = self.start_pet()
        pet.wait_mapped()
        pet.wait_page()
        answer = pet.console.eval(page_call("toolkit:window_outer_position", {}))
        self.assertEqual(answer, {"ok": True, "value": {"x": HOME_X, "y": HOME_Y}})
        refused = pet.console.eval(page_call("resize_pet_window", {"width": 12.5, "height": 300}))
        self.assertFalse(refused["ok"])
        self.assertIn("width", refused["value"])
        unknown = pet.console.eval(page_call("no_such_command", {}))
        self.assertEqual(unknown["ok"], False)
        self.assertIn("no_such_command", unknown["value"])

    def test_the_chat_page_calls_as_its_own_window(self):
        pet = self.start_pet()
        pet.wait_mapped()
        pet.wait_page("pet-chat")
        # The window operations act on the calling window: the hidden chat window, not the pet.
        answer = pet.console.eval(page_call("toolkit:window_hide", {}), label="pet-chat")
        self.assertEqual(answer, {"ok": True, "value": None})
        self.assertTrue(pet.console.window("main")["visible"])

    def test_events_reach_every_app_page(self):
        pet = self.start_pet()
        pet.wait_mapped()
        listen = """
window.__desktopTestEvents = [];
const previous = window.__PURRLO__;
window.__PURRLO__ = {
  reply: (...answer) => previous?.reply?.(...answer),
  emit(name, payload) { window.__desktopTestEvents.push([name, payload]); previous?.emit?.(name, payload); },
};
return true;
"""
        for label in ("main", "pet-chat", "live"):
            pet.wait_page(label)
            pet.console.eval(listen, label=label)
        payload = {"kind": "测试", "quote": "\"</script>\u2028", "n": [1, 2]}
        pet.console.call("test:emit", {"event": "pet-event", "payload": payload})
        self.assertEqual(pet.console.wait_event("pet-event"), payload)
        for label in ("main", "pet-chat", "live"):
            received = wait_until(lambda: pet.console.eval(
                "return window.__desktopTestEvents.length ? window.__desktopTestEvents : null",
                label=label), what=f"the event in {label}")
            self.assertEqual(received, [["pet-event", payload]], label)

    def test_dragging_started_by_the_page_moves_the_pet_with_the_pointer(self):
        pet = self.start_pet()
        window_id = pet.wait_mapped()
        pet.wait_page()
        # The start-up login dialog widens and moves the window once it opens; drag the pet alone.
        pet.close_start_up_login((HOME_X, HOME_Y), PET_SIZE)
        wait_until(lambda: self.session.geometry(window_id) == (HOME_X, HOME_Y, PET_SIZE, PET_SIZE),
                   what="the home corner")
        self.session.xdotool("mousemove", "--sync", HOME_X + 140, HOME_Y + 140)
        self.session.xdotool("mousedown", 1)
        try:
            # The page asks while the button is held, as the pet's pointer handler does.
            answer = pet.console.eval(page_call("toolkit:window_start_dragging", {}))
            self.assertEqual(answer, {"ok": True, "value": None})
            time.sleep(0.3)
            for step in range(1, 6):
                self.session.xdotool("mousemove", HOME_X + 140 - 60 * step,
                                     HOME_Y + 140 - 40 * step)
                time.sleep(0.1)
        finally:
            self.session.xdotool("mouseup", 1)
        wait_until(lambda: self.session.geometry(window_id)[:2] == (HOME_X - 300, HOME_Y - 200),
                   what="the dragged pet")
        position_file = self.position_file(pet)
        wait_until(lambda: read_text(position_file) ==
                   f'{{"x":{HOME_X - 300},"y":{HOME_Y - 200}}}', what="the saved position")

    def test_closing_the_pet_window_only_hides_it(self):
        pet = self.start_pet()
        window_id = pet.wait_mapped()
        self.session.run(["wmctrl", "-i", "-c", hex(window_id)])
        # The host's own view first: a window search can come back empty for a moment while other
        # windows come and go, before the close request has even arrived.
        wait_until(lambda: not pet.console.window("main")["visible"], what="the pet window hidden")
        self.assertTrue(pet.console.window("main")["exists"])
        wait_until(lambda: pet.pet_window_id() is None, what="the pet window unmapped")
        # The same window comes back when the pet is started again.
        self.assertEqual(pet.run_again(), 0)
        self.assertEqual(pet.wait_mapped(), window_id)

if __name__ == "__main__":
    main()
