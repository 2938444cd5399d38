"""Drives the real Purrlo binary on an X display, for the desktop tests.

A `DesktopSession` is an X display with openbox and xcompmgr and a D-Bus session bus: the one
`scripts/run-desktop-tests` made (PURRLO_DESKTOP_SESSION=1 in the environment) or a private one.
Variants for other desktops are always private: without a compositor, two monitors side by side
(Xorg's dummy driver, tests/desktop/xorg-two-monitors.conf) and a headless Wayland compositor with
or without XWayland (`WaylandSession`).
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
PET_SIZE = 280
HOME_CORNER = (SCREEN_WIDTH - PET_SIZE - 24, SCREEN_HEIGHT - PET_SIZE - 24)

CAT_SHOWN = """
const image = document.querySelector('.pet-image');
return !!image && getComputedStyle(image).display !== 'none' &&
  (image.dataset.frame || '').startsWith('pet/varidora/petting/');
"""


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


# Calls a command the way the page does, through its own bridge, and answers {ok, value}.
PAGE_CALL = """
const id = 'desktop-test-' + Math.random();
const previous = window.__PURRLO__;
return await new Promise((resolve, reject) => {
  const timer = setTimeout(() => reject(new Error('no reply')), TIMEOUT);
  window.__PURRLO__ = {
    emit: (...event) => previous?.emit?.(...event),
    reply(replyId, ok, value) {
      if (replyId !== id) return previous?.reply?.(replyId, ok, value);
      clearTimeout(timer);
      window.__PURRLO__ = previous;
      resolve({ ok, value });
    },
  };
  document.dispatchEvent(new CustomEvent('purrlo:invoke', {
    detail: JSON.stringify({ id, command: COMMAND, args: ARGS }),
  }));
});
"""


def page_call(command, args, timeout_ms=8000):
    return (PAGE_CALL.replace("COMMAND", json.dumps(command)).replace("ARGS", json.dumps(args))
            .replace("TIMEOUT", str(timeout_ms)))


def wait_until(predicate, timeout=10.0, interval=0.05, what="condition", seen=None):
    """Polls `predicate` until it answers something truthy; raises on timeout, with what `seen`
    answers then when given."""
    deadline = time.monotonic() + timeout
    last_error = None
    while time.monotonic() < deadline:
        try:
            value = predicate()
            if value:
                return value
            last_error = None
        except Exception as error:  # the thing polled may not exist yet
            last_error = error
        time.sleep(interval)
    detail = f" (last error: {last_error})" if last_error else ""
    if seen is not None:
        try:
            detail += f" (last seen: {seen()!r})"
        except Exception as error:
            detail += f" (last seen: unreadable, {error})"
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


TWO_MONITORS_CONFIG = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                   "xorg-two-monitors.conf")


class DesktopSession:
    """An X display (1920x1080x24) with openbox, xcompmgr and a session bus.

    compositor=False leaves xcompmgr out; two_monitors=True runs Xorg with the dummy driver and the
    two monitors of TWO_MONITORS_CONFIG instead of Xvfb."""

    def __init__(self, compositor=True, two_monitors=False):
        self._processes = []
        self.env = dict(os.environ)
        self.owned = False
        self.compositor = compositor
        self.two_monitors = two_monitors
        self.compositor_process = None

    def start(self):
        shared = self.compositor and not self.two_monitors
        if shared and os.environ.get("PURRLO_DESKTOP_SESSION") == "1" and os.environ.get("DISPLAY"):
            return self
        self.owned = True
        self.env.pop("PURRLO_DESKTOP_SESSION", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        display_number = self._start_x_server()
        self.env["DISPLAY"] = f":{display_number}"
        self._start_bus()
        self._processes.append(subprocess.Popen(["openbox"], env=self.env,
                                                stdout=subprocess.DEVNULL,
                                                stderr=subprocess.DEVNULL))
        wait_until(self._window_manager_running, timeout=30, what="openbox")
        if self.compositor:
            self.start_compositor()
        if shared:
            self.env["PURRLO_DESKTOP_SESSION"] = "1"
        return self

    def _start_x_server(self):
        """Starts the X server; answers its display number."""
        read_end, write_end = os.pipe()
        if self.two_monitors:
            if not shutil.which("Xorg"):
                os.close(read_end)
                os.close(write_end)
                raise unittest.SkipTest("Xorg is not installed (scripts/install-deps)")
            self._xorg_log = tempfile.NamedTemporaryFile(prefix="purrlo-xorg-", suffix=".log",
                                                         delete=False).name
            command = ["Xorg", "-displayfd", str(write_end), "-config", TWO_MONITORS_CONFIG,
                       "-noreset", "-nolisten", "tcp", "-logfile", self._xorg_log]
        else:
            command = ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                       f"{SCREEN_WIDTH}x{SCREEN_HEIGHT}x24", "-nolisten", "tcp", "+extension",
                       "Composite"]
        server = subprocess.Popen(command, pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        os.close(write_end)
        self._processes.append(server)
        with os.fdopen(read_end) as pipe:
            display_number = pipe.readline().strip()
        if not display_number:
            raise RuntimeError(f"{command[0]} did not start")
        return display_number

    def _start_bus(self):
        bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1",
                              "--print-pid=1"], env=self.env, capture_output=True, text=True,
                             check=True)
        address, pid = bus.stdout.split()[:2]
        self._bus_pid = int(pid)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def start_compositor(self):
        self.compositor_process = subprocess.Popen(["xcompmgr"], env=self.env,
                                                   stdout=subprocess.DEVNULL,
                                                   stderr=subprocess.DEVNULL)
        self._processes.append(self.compositor_process)
        wait_until(self._compositor_running, timeout=30, what="xcompmgr")

    def stop_compositor(self):
        process = self.compositor_process
        self.compositor_process = None
        if process is None:
            return
        process.terminate()
        process.wait(timeout=10)
        self._processes.remove(process)
        wait_until(lambda: not self._compositor_running(), timeout=30, what="xcompmgr gone")

    def monitors(self):
        """[(name, x, y, width, height, primary)] as RandR lists them."""
        found = []
        for line in self.run(["xrandr", "--listmonitors"]).stdout.splitlines()[1:]:
            fields = line.split()
            # " 0: +*DUMMY1 1920/508x1080/286+2048+0  DUMMY1"
            size, x, y = fields[2].split("+")
            width, height = (int(part.split("/")[0]) for part in size.split("x"))
            found.append((fields[-1], int(x), int(y), width, height, "*" in fields[1]))
        return found

    def _window_manager_running(self):
        result = run_text(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env)
        return "window id" in result.stdout

    def _compositor_running(self):
        # xcompmgr claims compositing with a 1x1 window of its own name.
        result = run_text(["xwininfo", "-root", "-children"], env=self.env)
        return '"xcompmgr"' in result.stdout

    def shape_extents(self, window_id):
        """The bounding shape's extents, or None while the window is not shaped."""
        info = run_text(["xwininfo", "-shape", "-id", str(window_id)], env=self.env).stdout
        for line in info.splitlines():
            if line.strip().startswith("Window shape extents:"):
                return line.split(":", 1)[1].strip()
        return None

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
        if getattr(self, "_xorg_log", None):
            for path in (self._xorg_log, self._xorg_log + ".old"):
                if os.path.exists(path):
                    os.unlink(path)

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


class WaylandSession(DesktopSession):
    """A headless Weston (1920x1080) with a session bus, with or without XWayland; with it,
    DISPLAY names XWayland's display as a Wayland desktop session would."""

    def __init__(self, xwayland):
        super().__init__(compositor=False)
        self.xwayland = xwayland

    def start(self):
        if not shutil.which("weston"):
            raise unittest.SkipTest("weston is not installed (scripts/install-deps)")
        self.owned = True
        for name in ("PURRLO_DESKTOP_SESSION", "DISPLAY", "WAYLAND_DISPLAY"):
            self.env.pop(name, None)
        self._runtime = tempfile.mkdtemp(prefix="purrlo-wayland-")
        os.chmod(self._runtime, 0o700)
        self._log = os.path.join(self._runtime, "weston.log")
        command = ["weston", "--backend=headless-backend.so", "--socket=purrlo",
                   "--width=1920", "--height=1080", "--idle-time=0", f"--log={self._log}"]
        if self.xwayland:
            command.append("--xwayland")
        env = dict(self.env, XDG_RUNTIME_DIR=self._runtime)
        self._processes.append(subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                                                stderr=subprocess.DEVNULL))
        socket_path = os.path.join(self._runtime, "purrlo")
        wait_until(lambda: os.path.exists(socket_path), timeout=30, what="weston's socket")
        # An absolute path, so clients find it whatever their own XDG_RUNTIME_DIR.
        self.env["WAYLAND_DISPLAY"] = socket_path
        if self.xwayland:
            self.env["DISPLAY"] = wait_until(self._xwayland_display, timeout=30,
                                             what="XWayland's display")
        self._start_bus()
        return self

    def _xwayland_display(self):
        with open(self._log, errors="replace") as log:
            for line in log:
                if "xserver listening on display" in line:
                    return line.rsplit(" ", 1)[1].strip()
        return None

    def stop(self):
        super().stop()
        shutil.rmtree(getattr(self, "_runtime", ""), ignore_errors=True)


class TrayHost:
    """A status-notifier host on the session's display: Xfce's panel with its status tray plugin
    alone, along the bottom of the screen, configured through its own settings daemon on the
    session bus (a private configuration folder, nothing of the user's)."""

    PANEL_SIZE = 32
    WATCHER = "org.kde.StatusNotifierWatcher"

    def __init__(self, session):
        self.session = session
        self._processes = []
        self._folder = None

    def start(self):
        for tool in ("xfce4-panel", "xfconf-query"):
            if not shutil.which(tool):
                raise unittest.SkipTest(f"{tool} is not installed (scripts/install-deps)")
        self._folder = tempfile.mkdtemp(prefix="purrlo-tray-host-")
        self.env = dict(self.session.env, HOME=self._folder,
                        XDG_CONFIG_HOME=os.path.join(self._folder, "config"),
                        XDG_DATA_HOME=os.path.join(self._folder, "data"),
                        XDG_CACHE_HOME=os.path.join(self._folder, "cache"))
        daemon = self._xfconfd()
        self._processes.append(subprocess.Popen([daemon], env=self.env,
                                                stdout=subprocess.DEVNULL,
                                                stderr=subprocess.DEVNULL))
        wait_until(lambda: self.bus_has("org.xfce.Xfconf"), timeout=30, what="xfconfd")
        settings = [
            ("/panels", "int", [1]),
            ("/panels/panel-1/position", "string", "p=8;x=0;y=0"),
            ("/panels/panel-1/position-locked", "bool", "true"),
            ("/panels/panel-1/size", "uint", str(self.PANEL_SIZE)),
            ("/panels/panel-1/length", "uint", "100"),
            ("/panels/panel-1/plugin-ids", "int", [1]),
            ("/plugins/plugin-1", "string", "systray"),
        ]
        for path, kind, value in settings:
            command = ["xfconf-query", "-c", "xfce4-panel", "-p", path, "-n", "-t", kind]
            if isinstance(value, list):
                command.append("-a")
                for item in value:
                    command += ["-s", str(item)]
            else:
                command += ["-s", value]
            result = run_text(command, env=self.env)
            if result.returncode != 0:
                raise RuntimeError(f"xfconf-query {path}: {result.stderr}")
        self._log = tempfile.NamedTemporaryFile(prefix="purrlo-panel-", suffix=".log",
                                                delete=False)
        self._processes.append(subprocess.Popen(["xfce4-panel", "--disable-wm-check"],
                                                env=self.env, stdout=self._log,
                                                stderr=subprocess.STDOUT))
        wait_until(lambda: self.bus_has(self.WATCHER), timeout=60,
                   what="the panel's status-notifier watcher", seen=self.log)
        return self

    @staticmethod
    def _xfconfd():
        for folder in ("/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib"):
            path = os.path.join(folder, "xfce4", "xfconf", "xfconfd")
            if os.access(path, os.X_OK):
                return path
        raise unittest.SkipTest("xfconfd is not installed (scripts/install-deps)")

    def bus_has(self, name):
        result = run_text(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                           "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                           f"string:{name}"], env=self.env)
        return "boolean true" in result.stdout

    def registered_items(self):
        result = run_text(["dbus-send", "--session", "--print-reply", f"--dest={self.WATCHER}",
                           "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties.Get",
                           f"string:{self.WATCHER}", "string:RegisteredStatusNotifierItems"],
                          env=self.env)
        return [line.split('"')[1] for line in result.stdout.splitlines() if '"' in line]

    def panel_window(self):
        found = self.session.windows_named("xfce4-panel") or self.session.run(
            ["xdotool", "search", "--onlyvisible", "--class", "xfce4-panel"]).stdout.split()
        return int(found[0]) if found else None

    def log(self):
        try:
            with open(self._log.name, errors="replace") as log:
                return log.read()[-2000:]
        except (OSError, AttributeError):
            return ""

    def stop(self):
        for process in reversed(self._processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
        self._processes.clear()
        if getattr(self, "_log", None):
            self._log.close()
            os.unlink(self._log.name)
            self._log = None
        if self._folder:
            shutil.rmtree(self._folder, ignore_errors=True)


class Grab:
    """The RGB pixels of a rectangle of the screen."""

    def __init__(self, session, x, y, width, height):
        self.width, self.height = width, height
        self.pixels = subprocess.run(
            ["import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}", "-depth", "8",
             "rgb:-"], env=session.env, capture_output=True, timeout=30, check=True).stdout
        if len(self.pixels) != width * height * 3:
            raise RuntimeError(f"grabbed {len(self.pixels)} bytes of {width}x{height}")

    def pixel(self, x, y):
        at = (y * self.width + x) * 3
        return tuple(self.pixels[at:at + 3])

    def differing(self, other, rows=None, columns=None, tolerance=12):
        """How many pixels of the rows and columns differ from the other grab."""
        count = 0
        for y in range(*(rows or (0, self.height))):
            for x in range(*(columns or (0, self.width))):
                mine, theirs = self.pixel(x, y), other.pixel(x, y)
                if max(abs(a - b) for a, b in zip(mine, theirs)) > tolerance:
                    count += 1
        return count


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
        self._closed = False
        self._next_id = 1
        self.events = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        try:
            self._read_answers()
        finally:
            # A pet that went away answers nothing more: wake every waiting request now rather
            # than letting each run into its timeout as if the pet hung.
            with self._answers_lock:
                self._closed = True
                for waiting in self._answers.values():
                    waiting.put(None)

    def _read_answers(self):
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
            if self._closed:
                raise ConnectionError(f"the console closed before {command}")
            request_id = self._next_id
            self._next_id += 1
            waiting = queue.Queue()
            self._answers[request_id] = waiting
        line = json.dumps({"id": request_id, "command": command, "args": args or {}}) + "\n"
        try:
            self._socket.sendall(line.encode())
            answer = waiting.get(timeout=timeout)
        except queue.Empty:
            raise TimeoutError(f"no answer to {command} within {timeout} s") from None
        finally:
            with self._answers_lock:
                self._answers.pop(request_id, None)
        if answer is None:
            raise ConnectionError(f"the console closed before answering {command}")
        return answer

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

    def __init__(self, session, home=None, binary=None, command_prefix=()):
        self.session = session
        self.binary = binary or binary_path()
        # Runs the binary through this (another user's credentials, say).
        self.command_prefix = list(command_prefix)
        self.home = home or tempfile.mkdtemp(prefix="purrlo-home-")
        self.process = None
        self.window_id = None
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
        """Starts the binary; with `wait`, until its console answers and, on an X display, its
        pet window is mapped."""
        if os.path.exists(self.socket_path):
            os.unlink(self.socket_path)
        self._log = open(self.log_path, "ab")
        self.window_id = None
        self.process = subprocess.Popen(self.command_prefix + [self.binary],
                                        env=self.environment(), stdout=self._log,
                                        stderr=subprocess.STDOUT, start_new_session=True)
        if wait:
            self.console = wait_until(self._connect, timeout=timeout, what="the test console")
            if self.session.env.get("DISPLAY"):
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
            second = subprocess.run(self.command_prefix + [self.binary], env=self.environment(),
                                    stdout=log,
                                    stderr=subprocess.STDOUT, timeout=timeout, check=False)
        return second.returncode

    def pet_window_id(self):
        found = self.session.windows_named(PET_TITLE, pid=self.process.pid)
        return found[0] if found else None

    def shown(self):
        """(x, y, width, height) of the pet window as the window system shows it now; the host's
        own record (`console.window`) is what it last asked for, which may not have landed yet."""
        # The first one mapped: a tooltip of the page is a window of the same name too.
        if self.window_id is None:
            self.window_id = self.pet_window_id()
        if self.window_id is None:
            raise RuntimeError("the pet window is not on screen")
        return self.session.geometry(self.window_id)

    def wait_mapped(self, timeout=30.0):
        return wait_until(self.pet_window_id, timeout=timeout, what="the pet window on screen")

    def wait_page(self, label="main", timeout=30.0):
        """Waits until the window's page has loaded and the app's bridge object exists."""
        return wait_until(lambda: self.console.eval(
            "return document.readyState === 'complete' && location.protocol === 'purrlo:'",
            label=label), timeout=timeout, what=f"the {label} page")

    def open_chat_ready(self):
        """Opens the chat window and waits until its history is in and its input takes keys."""
        self.console.call("open_pet_chat_window")
        self.wait_page("pet-chat")
        state = ("return { rows: document.querySelectorAll('.chat-row').length, "
                 "syncing: !!document.querySelector('.chat-syncing'), "
                 "focused: document.hasFocus() && "
                 "document.activeElement === document.querySelector('.chat-input') };")
        wait_until(lambda: (lambda s: s["rows"] > 0 and not s["syncing"] and s["focused"])(
            self.console.eval(state, label="pet-chat")), timeout=60,
            what="the history, and the input taking keys",
            seen=lambda: self.console.eval(state, label="pet-chat"))

    def rect_on_screen(self, selector, text_only=False):
        """(x, y, width, height) on the screen of the first element matching the selector in the
        pet window's page, or of its text alone; None while there is no such element."""
        rect = self.console.eval(
            "const element = document.querySelector(%s);"
            "if (!element) return null;"
            "let box = element.getBoundingClientRect();"
            "if (%s) { const range = document.createRange(); range.selectNodeContents(element);"
            "  box = range.getBoundingClientRect(); }"
            "return box.width > 0 ? [box.left, box.top, box.width, box.height] : null;"
            % (json.dumps(selector), "true" if text_only else "false"))
        if rect is None:
            return None
        x, y, _, _ = self.shown()
        return (x + rect[0], y + rect[1], rect[2], rect[3])

    def settled_rect_on_screen(self, selector, text_only=False):
        """The element's place on the screen once the page has the window's size and the element
        has stopped moving (panels slide in, and the page learns of a resize a moment late)."""
        seen = {"rect": None}

        def settled():
            _, _, width, height = self.shown()
            viewport = self.console.eval("return [window.innerWidth, window.innerHeight]")
            rect = self.rect_on_screen(selector, text_only) if viewport == [width, height] else None
            stable = rect is not None and rect == seen["rect"]
            seen.update(rect=rect, window=(width, height), viewport=viewport)
            return rect if stable else None

        try:
            return wait_until(settled, timeout=30, interval=0.15, what=f"{selector} settled")
        except TimeoutError as error:
            raise TimeoutError(f"{error}; last seen {seen}") from None

    def click(self, selector, button=1, text_only=False):
        """Clicks the middle of the element (or of its text) with the real pointer."""
        x, y, width, height = self.settled_rect_on_screen(selector, text_only)
        self.session.move_pointer(round(x + width / 2), round(y + height / 2))
        self.session.xdotool("click", button)

    def close_start_up_login(self, home_corner, pet_size=280):
        """A signed-out pet opens its login dialog at start, in a window widened by 330 px to the
        left and made at least 370 px tall; this closes it with its × and waits for the window
        to be the pet again."""
        x, y = home_corner
        tall = max(370, pet_size)

        wait_until(lambda: self.shown() == (x - 330, y - (tall - pet_size), pet_size + 330, tall),
                   timeout=30, what="the window widened for the login dialog", seen=self.shown)
        self.click('[data-panel="login"] .panel-close')
        login_open = "return !!document.querySelector('[data-panel=\"login\"]')"
        wait_until(lambda: self.shown() == (x, y, pet_size, pet_size),
                   what="the window back to the pet's size",
                   seen=lambda: (self.shown(), self.console.window("main"),
                                 self.console.eval(login_open)))
        wait_until(lambda: not self.console.eval(login_open), what="the login dialog gone")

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
    """One session for the test class; every test gets a fresh pet in a fresh home. A class may
    ask for another kind of session with `session_options` (DesktopSession's arguments)."""

    session = None
    session_options = {}

    @classmethod
    def setUpClass(cls):
        cls.session = cls.make_session().start()

    @classmethod
    def make_session(cls):
        return DesktopSession(**cls.session_options)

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

    def open_pet_menu(self, pet):
        """Right-clicks the pet with the real pointer; answers the menu's rectangle on screen."""
        window = self.wait_laid_out(pet)
        # The pet keeps the window's bottom-right corner; its body is around the middle.
        self.session.move_pointer(window["x"] + window["width"] - PET_SIZE // 2,
                                  window["y"] + window["height"] - 90)
        self.session.xdotool("click", "3")
        return wait_until(lambda: pet.rect_on_screen("[data-context-menu]"),
                          what="the context menu")

    @staticmethod
    def wait_laid_out(pet):
        """Waits until the pet page has the size of its window; answers the window. The page lays
        itself out for a resized window a moment after the window manager has resized it, and a
        click before that lands on the old layout."""
        def laid_out():
            window = pet.console.window("main")
            viewport = pet.console.eval("return [window.innerWidth, window.innerHeight]")
            return window if viewport == [window["width"], window["height"]] else None
        return wait_until(laid_out, what="the page laid out for its window",
                          seen=lambda: pet.console.eval("return [innerWidth, innerHeight]"))

    def start_drawn_cat(self):
        """A pet in the home corner of the single screen with the stock cat drawn; answers the
        pet and its window's id."""
        pet = self.start_pet()
        window_id = pet.wait_mapped()
        pet.wait_page()
        # Signed out, the pet asks for a sign-in first; these tests look at the pet alone.
        pet.close_start_up_login(HOME_CORNER, PET_SIZE)
        self.wait_cat_at_home(pet, window_id)
        return pet, window_id

    def wait_cat_at_home(self, pet, window_id):
        """Waits for the stock cat drawn in the home corner, the page laid out for the pet's
        window alone."""
        wait_until(lambda: pet.console.eval(CAT_SHOWN), timeout=30, what="the cat drawn")
        self.wait_alone_at_home(pet, window_id)

    def wait_alone_at_home(self, pet, window_id):
        """Waits for the pet's window to be the pet alone in the home corner (no panel, menu or
        notice beside it), the page laid out for it."""
        wait_until(lambda: self.session.geometry(window_id) == (*HOME_CORNER, PET_SIZE, PET_SIZE),
                   timeout=30, what="the pet alone at its home corner",
                   seen=lambda: self.session.geometry(window_id))
        self.wait_laid_out(pet)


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
