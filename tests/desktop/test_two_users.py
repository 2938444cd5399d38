"""Two users on one machine each have their pet: neither the single-instance lock nor the
animation server's port is shared between them.

The second user is a throwaway account made for the test class; its pet runs through setpriv
with that account's ids, its own home, private runtime folder and session bus, on the same X
display as the first user's pet.
"""

import os
import pwd
import re
import secrets
import socket
import subprocess
import unittest

from purrlo_desktop import (SINGLE_INSTANCE_PORT, DesktopTestCase, Pet, main, run_text,
                            wait_until)

ANIMATION_PORT = 47844
NOT_FOUND = b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"


def listening_ports(pid):
    """The loopback TCP ports the process listens on."""
    lines = run_text(["ss", "-Hltnp"]).stdout.splitlines()
    ports = set()
    for line in lines:
        if f"pid={pid}," not in line:
            continue
        match = re.search(r"127\.0\.0\.1:(\d+)\s", line)
        if match:
            ports.add(int(match.group(1)))
    return ports


def ask_animation_server(port):
    """A request for a file no pack has: the animation server answers its not-found literal."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as client:
        client.sendall(f"GET /pet/v1/clip.mov HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n"
                       .encode())
        answer = b""
        while chunk := client.recv(4096):
            answer += chunk
        return answer


class OtherUserPet(Pet):
    """A pet of the throwaway user: its home, runtime folder and session bus are that user's."""

    def __init__(self, session, user, bus_address):
        super().__init__(session, command_prefix=[
            "setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--clear-groups", "--"])
        self.user = user
        self.bus_address = bus_address
        os.chown(self.home, user.pw_uid, user.pw_gid)

    def environment(self):
        env = super().environment()
        os.chown(env["XDG_RUNTIME_DIR"], self.user.pw_uid, self.user.pw_gid)
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        env["USER"] = env["LOGNAME"] = self.user.pw_name
        return env


class TwoUsersTest(DesktopTestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("making a second user needs root")
        name = f"purrlo-t{secrets.token_hex(3)}"
        subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin",
                        name], check=True, capture_output=True, timeout=30)
        cls.user = pwd.getpwnam(name)
        try:
            super().setUpClass()
            # The second user's own session bus; the first user's refuses other users.
            bus = subprocess.run(
                ["setpriv", f"--reuid={cls.user.pw_uid}", f"--regid={cls.user.pw_gid}",
                 "--clear-groups", "--", "dbus-daemon", "--session", "--fork",
                 "--print-address=1", "--print-pid=1"],
                capture_output=True, text=True, check=True, timeout=30,
                env=dict(cls.session.env, HOME="/"))
            cls.bus_address, bus_pid = bus.stdout.split()[:2]
            cls.bus_pid = int(bus_pid)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "bus_pid", None):
            try:
                os.kill(cls.bus_pid, 15)
            except ProcessLookupError:
                pass
        super().tearDownClass()
        subprocess.run(["userdel", cls.user.pw_name], capture_output=True, timeout=30,
                       check=False)

    def start_other_users_pet(self):
        pet = OtherUserPet(self.session, self.user, self.bus_address)
        self.pets.append(pet)
        pet.start()
        return pet

    def test_another_users_pet_does_not_keep_this_users_pet_from_starting(self):
        first = self.start_pet()
        first.wait_page()
        self.assertEqual(listening_ports(first.process.pid) & {SINGLE_INSTANCE_PORT, ANIMATION_PORT},
                         {SINGLE_INSTANCE_PORT, ANIMATION_PORT})

        # The first user's pet holds both fixed ports; the second user's starts all the same.
        second = self.start_other_users_pet()
        second.wait_page()
        self.assertEqual(os.stat(f"/proc/{second.process.pid}").st_uid, self.user.pw_uid)
        self.assertEqual(second.console.call("toolkit:app_version"),
                         first.console.call("toolkit:app_version"))
        self.assertIsNone(first.process.poll())

        # Its animation server serves on a free loopback port of its own.
        ports = wait_until(lambda: listening_ports(second.process.pid), what="the second pet's ports")
        self.assertNotIn(SINGLE_INSTANCE_PORT, ports)
        self.assertNotIn(ANIMATION_PORT, ports)
        self.assertEqual(len(ports), 1, ports)
        self.assertEqual(ask_animation_server(ports.pop()), NOT_FOUND)
        # The first user's server is still the first user's.
        self.assertEqual(ask_animation_server(ANIMATION_PORT), NOT_FOUND)
        self.assertIn(ANIMATION_PORT, listening_ports(first.process.pid))

        # Each user still runs one pet: a second start of either exits at once.
        self.assertEqual(second.run_again(), 0)
        self.assertEqual(first.run_again(), 0)
        self.assertIsNone(second.process.poll())
        self.assertIsNone(first.process.poll())
        self.assertEqual(len(self.session.windows_named("Purrlo")), 2)


if __name__ == "__main__":
    main()
