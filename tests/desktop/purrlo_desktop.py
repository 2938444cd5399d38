"""Drives the real Purrlo binary on an X display, for the desktop tests.

A `DesktopSession` is an X display with openbox and xcompmgr and a D-Bus session bus: the one
`scripts/run-desktop-tests` made (PURRLO_DESKTOP_SESSION=1 in the environment) or a private one.
A `Pet` is one run of the binary with its own HOME and XDG folders and a test console socket;
`Console` speaks the console's newline-delimited JSON. Standard library only.

Run as a program, the module hosts a session around a command:
    python3 purrlo_desktop.py session -- <command> [args...]
"""

import json
import os
import queue
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

SCREEN_WIDTH = 1920
SCREEN_HEIGHT = 1080
PET_TITLE = "Purrlo"
SINGLE_INSTANCE_PORT = 47843


def single_instance_port_free():
    """Whether a new pet could take the single-instance port (binding, never connecting: a
    connection would bring a running pet forward)."""
    probe = socket.socket()
    try:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        probe.bind(("127.0.0.1", SINGLE_INSTANCE_PORT))
        return True
    except OSError:
        return False
    finally:
        probe.close()


def wait_until(predicate, timeout=10.0, interval=0.05, what="condition"):
    """Polls `predicate` until it answers something truthy; raises on timeout."""
    deadline = time.monotonic() + timeout
    last_error = None
    while time.monotonic() < deadline:
        try:
            value = predicate()
            if value:
                return value
        except Exception as error:  # the thing polled may not exist yet
            last_error = error
        time.sleep(interval)
    detail = f" (last error: {last_error})" if last_error else ""
    raise TimeoutError(f"timed out waiting for {what}{detail}")


def processes_in_session(session_id, name=None):
    """Process ids whose session is `session_id` (the pet and every helper it started), only
    those whose command name starts with `name` when given."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                command, fields = stat.read().rsplit(")", 1)
            # After the command: state, ppid, pgrp, session.
            fields = fields.split()
            if int(fields[3]) != session_id or fields[0] == "Z":
                continue
            if name is None or command.split("(", 1)[1].startswith(name):
                found.append(int(entry))
        except (OSError, IndexError):
            continue
    return found


def run_text(command, env=None, timeout=10):
    return subprocess.run(command, env=env, capture_output=True, text=True, timeout=timeout,
                          check=False)


class DesktopSession:
    """An X display (1920x1080x24) with openbox, xcompmgr and a session bus."""

    def __init__(self):
        self._processes = []
        self.env = dict(os.environ)
        self.owned = False

    def start(self):
        if os.environ.get("PURRLO_DESKTOP_SESSION") == "1" and os.environ.get("DISPLAY"):
            return self
        self.owned = True
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
             f"{SCREEN_WIDTH}x{SCREEN_HEIGHT}x24", "-nolisten", "tcp", "+extension", "Composite"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        self._processes.append(xvfb)
        with os.fdopen(read_end) as pipe:
            display_number = pipe.readline().strip()
        if not display_number:
            raise RuntimeError("Xvfb did not start")
        self.env["DISPLAY"] = f":{display_number}"
        bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1",
                              "--print-pid=1"], env=self.env, capture_output=True, text=True,
                             check=True)
        address, pid = bus.stdout.split()[:2]
        self._bus_pid = int(pid)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        self._processes.append(subprocess.Popen(["openbox"], env=self.env,
                                                stdout=subprocess.DEVNULL,
                                                stderr=subprocess.DEVNULL))
        wait_until(self._window_manager_running, timeout=30, what="openbox")
        self._processes.append(subprocess.Popen(["xcompmgr"], env=self.env,
                                                stdout=subprocess.DEVNULL,
                                                stderr=subprocess.DEVNULL))
        wait_until(self._compositor_running, timeout=30, what="xcompmgr")
        self.env["PURRLO_DESKTOP_SESSION"] = "1"
        return self

    def _window_manager_running(self):
        result = run_text(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env)
        return "window id" in result.stdout

    def _compositor_running(self):
        # xcompmgr claims compositing with a 1x1 window of its own name.
        result = run_text(["xwininfo", "-root", "-children"], env=self.env)
        return '"xcompmgr"' in result.stdout

    def stop(self):
        for process in reversed(self._processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
        self._processes.clear()
        if self.owned and getattr(self, "_bus_pid", None):
            try:
                os.kill(self._bus_pid, signal.SIGTERM)
            except ProcessLookupError:
                pass

    def screenshot(self, path):
        run_text(["import", "-window", "root", path], env=self.env, timeout=30)

    # X helpers.

    def windows_named(self, title, pid=None, visible=True):
        command = ["xdotool", "search"]
        if visible:
            command.append("--onlyvisible")
        if pid is not None:
            command += ["--pid", str(pid)]
        command += ["--name", f"^{title}$"]
        result = run_text(command, env=self.env)
        return [int(line) for line in result.stdout.split()]

    def geometry(self, window_id):
        """(x, y, width, height) of the window's client area on the root window."""
        result = run_text(["xwininfo", "-id", str(window_id)], env=self.env)
        values = {}
        for line in result.stdout.splitlines():
            line = line.strip()
            for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height",
                        "Map State"):
                if line.startswith(key + ":"):
                    values[key] = line.split(":", 1)[1].strip()
        return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                int(values["Width"]), int(values["Height"]))

    def window_info(self, window_id):
        return run_text(["xwininfo", "-id", str(window_id)], env=self.env).stdout

    def run(self, command, timeout=10):
        return run_text(command, env=self.env, timeout=timeout)

    def property(self, window_id, name):
        return run_text(["xprop", "-id", str(window_id), name], env=self.env).stdout.strip()

    def root_property(self, name):
        return run_text(["xprop", "-root", name], env=self.env).stdout.strip()

    def active_window(self):
        text = self.root_property("_NET_ACTIVE_WINDOW")
        try:
            return int(text.rsplit(" ", 1)[1], 16)
        except (IndexError, ValueError):
            return None

    def xdotool(self, *arguments):
        return run_text(["xdotool", *[str(argument) for argument in arguments]], env=self.env)

    def pointer(self):
        fields = dict(line.split("=", 1) for line in
                      self.xdotool("getmouselocation", "--shell").stdout.split())
        return int(fields["X"]), int(fields["Y"])

    def move_pointer(self, x, y):
        """Moves the pointer and waits until the server has it there (`mousemove --sync` would
        wait for ever when it is there already)."""
        self.xdotool("mousemove", x, y)
        wait_until(lambda: self.pointer() == (x, y), what=f"the pointer at {x}, {y}")


class CommandError(Exception):
    """A console request the pet answered with ok: false; the message is the pet's text."""


class Console:
    """The test console of a running pet: requests with answers, and the stream of events."""

    def __init__(self, path):
        self._socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            self._socket.connect(path)
        except OSError:
            self._socket.close()
            raise
        self._answers = {}
        self._answers_lock = threading.Lock()
        self._next_id = 1
        self.events = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        buffer = b""
        while True:
            try:
                chunk = self._socket.recv(65536)
            except OSError:
                return
            if not chunk:
                return
            buffer += chunk
            while b"\n" in buffer:
                line, buffer = buffer.split(b"\n", 1)
                if not line.strip():
                    continue
                message = json.loads(line)
                if "event" in message:
                    self.events.put((message["event"], message.get("payload")))
                    continue
                with self._answers_lock:
                    waiting = self._answers.get(message.get("id"))
                if waiting is not None:
                    waiting.put(message)

    def request(self, command, args=None, timeout=15.0):
        """The whole answer object ({"id", "ok", "value"|"error"})."""
        with self._answers_lock:
            request_id = self._next_id
            self._next_id += 1
            waiting = queue.Queue()
            self._answers[request_id] = waiting
        line = json.dumps({"id": request_id, "command": command, "args": args or {}}) + "\n"
        self._socket.sendall(line.encode())
        try:
            return waiting.get(timeout=timeout)
        except queue.Empty:
            raise TimeoutError(f"no answer to {command} within {timeout} s") from None
        finally:
            with self._answers_lock:
                self._answers.pop(request_id, None)

    def call(self, command, args=None, timeout=15.0):
        answer = self.request(command, args, timeout)
        if not answer.get("ok"):
            raise CommandError(answer.get("error"))
        return answer.get("value")

    def eval(self, script, label="main", timeout=15.0):
        """Runs `script` as an async function body in the window's page; answers its result."""
        return self.call("test:eval", {"label": label, "script": script}, timeout)

    def window(self, label="main"):
        return self.call("test:window", {"label": label})

    def wait_event(self, name, timeout=10.0):
        deadline = time.monotonic() + timeout
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise TimeoutError(f"no event {name}")
            try:
                event, payload = self.events.get(timeout=remaining)
            except queue.Empty:
                continue
            if event == name:
                return payload

    def close(self):
        try:
            self._socket.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._socket.close()


def binary_path():
    path = os.environ.get("PURRLO_BINARY")
    if not path:
        raise unittest.SkipTest("PURRLO_BINARY is not set (run through scripts/run-desktop-tests)")
    return path


class Pet:
    """One run of the binary with a home of its own (kept across restarts of the same Pet)."""

    def __init__(self, session, home=None, binary=None):
        self.session = session
        self.binary = binary or binary_path()
        self.home = home or tempfile.mkdtemp(prefix="purrlo-home-")
        self.process = None
        self.console = None
        self.log_path = os.path.join(self.home, "pet.log")

    @property
    def data_home(self):
        return os.path.join(self.home, ".local", "share")

    @property
    def config_home(self):
        return os.path.join(self.home, ".config")

    @property
    def cache_home(self):
        return os.path.join(self.home, ".cache")

    @property
    def socket_path(self):
        return os.path.join(self.home, "console.sock")

    def application_folder(self, base):
        """The application's folder inside an XDG base (named by the application identifier)."""
        folders = [name for name in os.listdir(base) if not name.startswith(".")] \
            if os.path.isdir(base) else []
        if len(folders) != 1:
            raise RuntimeError(f"expected one application folder in {base}, found {folders}")
        return os.path.join(base, folders[0])

    def environment(self):
        env = dict(self.session.env)
        runtime = os.path.join(self.home, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env.update({
            "HOME": self.home,
            "XDG_DATA_HOME": self.data_home,
            "XDG_CONFIG_HOME": self.config_home,
            "XDG_CACHE_HOME": self.cache_home,
            "XDG_RUNTIME_DIR": runtime,
            "PURRLO_TEST_SOCKET": self.socket_path,
            "ASAN_OPTIONS": "detect_leaks=0",
            "GSETTINGS_BACKEND": "memory",
            "NO_AT_BRIDGE": "1",
        })
        return env

    def start(self, wait=True, timeout=60.0):
        if os.path.exists(self.socket_path):
            os.unlink(self.socket_path)
        self._log = open(self.log_path, "ab")
        self.process = subprocess.Popen([self.binary], env=self.environment(), stdout=self._log,
                                        stderr=subprocess.STDOUT, start_new_session=True)
        if wait:
            self.console = wait_until(self._connect, timeout=timeout, what="the test console")
            self.wait_mapped(timeout=timeout)
        return self

    def _connect(self):
        if self.process.poll() is not None:
            raise RuntimeError(f"the pet exited with {self.process.returncode}: {self.log()}")
        if not os.path.exists(self.socket_path):
            return None
        return Console(self.socket_path)

    def run_again(self, timeout=60.0):
        """Starts a second copy with the same environment; answers its exit status."""
        with open(self.log_path, "ab") as log:
            second = subprocess.run([self.binary], env=self.environment(), stdout=log,
                                    stderr=subprocess.STDOUT, timeout=timeout, check=False)
        return second.returncode

    def pet_window_id(self):
        found = self.session.windows_named(PET_TITLE, pid=self.process.pid)
        return found[0] if found else None

    def wait_mapped(self, timeout=30.0):
        return wait_until(self.pet_window_id, timeout=timeout, what="the pet window on screen")

    def wait_page(self, label="main", timeout=30.0):
        """Waits until the window's page has loaded and the app's bridge object exists."""
        return wait_until(lambda: self.console.eval(
            "return document.readyState === 'complete' && location.protocol === 'purrlo:'",
            label=label), timeout=timeout, what=f"the {label} page")

    def log(self):
        try:
            with open(self.log_path, errors="replace") as log:
                return log.read()[-4000:]
        except OSError:
            return ""

    def stop(self):
        if self.console:
            self.console.close()
            self.console = None
        was_running = self.process is not None and self.process.poll() is None
        if was_running:
            try:
                os.killpg(self.process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        if getattr(self, "_log", None):
            self._log.close()
            self._log = None
        if was_running:
            # The next pet of the same test must find the single-instance port free.
            wait_until(single_instance_port_free, timeout=10, what="the single-instance port")

    def remove_home(self):
        shutil.rmtree(self.home, ignore_errors=True)


class DesktopTestCase(unittest.TestCase):
    """One session for the test class; every test gets a fresh pet in a fresh home."""

    session = None

    @classmethod
    def setUpClass(cls):
        cls.session = DesktopSession().start()

    @classmethod
    def tearDownClass(cls):
        if cls.session:
            cls.session.stop()

    def setUp(self):
        self.pets = []

    def tearDown(self):
        failed = any(error for _, error in self._outcome_errors())
        problems = []
        for pet in self.pets:
            if failed:
                sys.stderr.write(f"\n--- log of the pet in {pet.home} ---\n{pet.log()}\n")
            try:
                pet.stop()
            except Exception as error:  # stop every pet, then report
                problems.append(error)
            pet.remove_home()
        if problems:
            raise problems[0]

    def _outcome_errors(self):
        outcome = getattr(self, "_outcome", None)
        result = getattr(outcome, "result", None)
        if result is None:
            return []
        return [(test, error) for test, error in result.errors + result.failures if test is self]

    def start_pet(self, home=None, wait=True):
        pet = Pet(self.session, home=home)
        self.pets.append(pet)
        return pet.start(wait=wait)


def main():
    """Runs the calling test module; adds its counts to $PURRLO_DESKTOP_RESULTS when set."""
    program = unittest.main(module="__main__", exit=False, verbosity=2)
    result = program.result
    failed = len(result.failures) + len(result.errors) + len(result.unexpectedSuccesses)
    passed = result.testsRun - failed - len(result.skipped)
    results_file = os.environ.get("PURRLO_DESKTOP_RESULTS")
    if results_file:
        with open(results_file, "a") as out:
            out.write(f"{passed} {failed} {len(result.skipped)}\n")
    sys.exit(1 if failed else 0)


def host_session(command):
    session = DesktopSession()
    session.env.pop("PURRLO_DESKTOP_SESSION", None)
    os.environ.pop("PURRLO_DESKTOP_SESSION", None)
    session.start()
    try:
        return subprocess.run(command, env=session.env, check=False).returncode
    finally:
        session.stop()


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "session" and sys.argv[2] == "--":
        sys.exit(host_session(sys.argv[3:]))
    sys.stderr.write(__doc__)
    sys.exit(2)
