#!/usr/bin/env python3
"""Start-up benchmark of the real binary on a private X display.

    python3 bench/startup_bench.py <purrlo binary> [--runs N] [--settle SECONDS]

For each run, from the moment just before the binary is executed:
  mapped       the pet window (the client whose _NET_WM_PID is the process) is viewable;
  first paint  the pet window's own pixels, read back from the X server, are no longer one flat
               colour: the web view has put the page's first frame (the pet) on screen. Until then
               the window holds only what the server copied from the desktop when it was mapped or,
               once GTK has cleared it, transparent black; nothing but the page draws into it. So
               this is what a user sees, measured outside the process (no hooks, works on the
               release build).
Then one more run measures the proportional set size (PSS, /proc/<pid>/smaps_rollup) of the whole
process tree (the host and its WebKit processes) after `--settle` seconds, with all three windows
created. Prints the medians and a JSON line.
"""

import argparse
import ctypes
import ctypes.util
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "desktop"))
from purrlo_desktop import DesktopSession, single_instance_port_free, wait_until  # noqa: E402


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int),
                ("depth", ctypes.c_int), ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong),
                ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int),
                ("all_event_masks", ctypes.c_long), ("your_event_mask", ctypes.c_long),
                ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int),
                ("screen", ctypes.c_void_p)]


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


IS_VIEWABLE = 2
Z_PIXMAP = 2
ALL_PLANES = 0xFFFFFFFFFFFFFFFF
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)


class XProbe:
    """Just enough Xlib, through ctypes, to watch one process's window appear and paint."""

    def __init__(self, display_name):
        self.x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
        x = self.x
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XGetWindowProperty.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
            ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                           ctypes.POINTER(XWindowAttributes)]
        x.XGetImage.restype = ctypes.POINTER(XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        # Windows come and go under us; a failed request must not end the probe.
        self._ignore = ERROR_HANDLER(lambda display, event: 0)
        x.XSetErrorHandler(self._ignore)
        self.display = x.XOpenDisplay(display_name.encode())
        if not self.display:
            raise RuntimeError(f"cannot open display {display_name}")
        self.root = x.XDefaultRootWindow(self.display)
        self.client_list = x.XInternAtom(self.display, b"_NET_CLIENT_LIST", False)
        self.wm_pid = x.XInternAtom(self.display, b"_NET_WM_PID", False)

    def _cardinals(self, window, atom):
        actual_type = ctypes.c_ulong()
        actual_format = ctypes.c_int()
        count = ctypes.c_ulong()
        after = ctypes.c_ulong()
        data = ctypes.c_void_p()
        status = self.x.XGetWindowProperty(self.display, window, atom, 0, 4096, False, 0,
                                           ctypes.byref(actual_type), ctypes.byref(actual_format),
                                           ctypes.byref(count), ctypes.byref(after),
                                           ctypes.byref(data))
        if status != 0 or not data.value:
            return []
        values = list((ctypes.c_ulong * count.value).from_address(data.value))
        self.x.XFree(data)
        return values

    def window_of(self, pid):
        """The viewable client window of process `pid`, if any."""
        for window in self._cardinals(self.root, self.client_list):
            if pid not in self._cardinals(window, self.wm_pid):
                continue
            attributes = XWindowAttributes()
            if self.x.XGetWindowAttributes(self.display, window, ctypes.byref(attributes)) and \
                    attributes.map_state == IS_VIEWABLE:
                return window, attributes.width, attributes.height
        return None

    def painted(self, window, width, height):
        image = self.x.XGetImage(self.display, window, 0, 0, width, height, ALL_PLANES, Z_PIXMAP)
        if not image:
            return False
        contents = image.contents
        pixels = ctypes.string_at(contents.data, contents.bytes_per_line * contents.height)
        self.x.XFree(contents.data)
        self.x.XFree(image)
        # Before the page's first frame the window is one flat colour: what the server copied in
        # from the desktop when it was mapped, then transparent black once GTK has cleared it.
        return pixels != pixels[:4] * (len(pixels) // 4)


def process_tree(root_pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except (OSError, IndexError):
            continue
    tree, pending = [], [root_pid]
    while pending:
        pid = pending.pop()
        tree.append(pid)
        pending.extend(children.get(pid, []))
    return tree


def pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as rollup:
                for line in rollup:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            continue
    return total


class Run:
    def __init__(self, binary, session):
        self.home = tempfile.mkdtemp(prefix="purrlo-bench-")
        env = dict(session.env)
        env.update({"HOME": self.home, "XDG_DATA_HOME": f"{self.home}/data",
                    "XDG_CONFIG_HOME": f"{self.home}/config",
                    "XDG_CACHE_HOME": f"{self.home}/cache", "GSETTINGS_BACKEND": "memory",
                    "NO_AT_BRIDGE": "1", "ASAN_OPTIONS": "detect_leaks=0"})
        self.started = time.monotonic()
        self.process = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, start_new_session=True)

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        wait_until(single_instance_port_free, timeout=15, what="the single-instance port")
        shutil.rmtree(self.home, ignore_errors=True)


def time_start(binary, session, probe, timeout=30.0):
    run = Run(binary, session)
    try:
        found = None
        deadline = run.started + timeout
        while not found:
            if time.monotonic() > deadline or run.process.poll() is not None:
                raise RuntimeError("the pet window did not appear")
            found = probe.window_of(run.process.pid)
            if not found:
                time.sleep(0.002)
        mapped = time.monotonic() - run.started
        window, width, height = found
        while not probe.painted(window, width, height):
            if time.monotonic() > deadline:
                raise RuntimeError("the pet page never painted")
            time.sleep(0.002)
        painted = time.monotonic() - run.started
        return mapped * 1000, painted * 1000
    finally:
        run.stop()


def measure_memory(binary, session, probe, settle):
    run = Run(binary, session)
    try:
        wait_until(lambda: probe.window_of(run.process.pid), timeout=30, what="the pet window")
        time.sleep(settle)
        tree = process_tree(run.process.pid)
        names = []
        for pid in tree:
            try:
                with open(f"/proc/{pid}/comm") as comm:
                    names.append(comm.read().strip())
            except OSError:
                pass
        return pss_kib(tree) / 1024, names
    finally:
        run.stop()


def main():
    parser = argparse.ArgumentParser(description="Start-up time and memory of the pet.")
    parser.add_argument("binary")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--settle", type=float, default=10.0)
    options = parser.parse_args()
    binary = os.path.abspath(options.binary)

    session = DesktopSession().start()
    try:
        probe = XProbe(session.env["DISPLAY"])
        time_start(binary, session, probe)  # warms the disk cache; not counted
        mapped, painted = [], []
        for _ in range(options.runs):
            run_mapped, run_painted = time_start(binary, session, probe)
            mapped.append(run_mapped)
            painted.append(run_painted)
        memory, processes = measure_memory(binary, session, probe, options.settle)
    finally:
        session.stop()

    result = {
        "runs": options.runs,
        "mapped_ms_median": round(statistics.median(mapped), 1),
        "first_paint_ms_median": round(statistics.median(painted), 1),
        "mapped_ms": [round(value, 1) for value in mapped],
        "first_paint_ms": [round(value, 1) for value in painted],
        "pss_mib_after_settle": round(memory, 1),
        "processes": processes,
    }
    print(f"startup: mapped {result['mapped_ms_median']} ms, first paint "
          f"{result['first_paint_ms_median']} ms (medians of {options.runs}); "
          f"PSS {result['pss_mib_after_settle']} MiB after {options.settle:g} s "
          f"({len(processes)} processes: {', '.join(processes)})")
    print(json.dumps(result))


if __name__ == "__main__":
    main()
