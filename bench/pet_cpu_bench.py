#!/usr/bin/env python3
"""CPU use of the pet on a private X display (Xvfb, openbox, xcompmgr).

    python3 bench/pet_cpu_bench.py <purrlo binary with the test console> [--seconds 60]

Two measurements of `--seconds` each, after the pet has settled:
  idle     the stock cat idling (its everyday frames every 152 ms, nothing else happening);
  canvas   a 124-frame custom pack playing on the canvas at 24 frames per second.
Each reports the CPU time (user + system, /proc) of the host process and its WebKit processes as a
share of one core, by process and by busiest thread, and this session's X server, window manager
and compositor beside them. `--without-shadow` switches the pet box's drop shadow off first.
The binary must come with the pages' bench build (scripts/run-pet-cpu-bench makes both).
Prints a table and a JSON line. Target: under 2 % of one core for host and web processes together.
"""

import argparse
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "desktop"))
from purrlo_desktop import DesktopSession, Pet, wait_until  # noqa: E402
from startup_bench import process_tree  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
TARGET_PERCENT = 2.0
DISPLAY_PROCESSES = {"Xvfb", "openbox", "xcompmgr"}

CAT_SHOWN = """
const image = document.querySelector('.pet-image');
return !!image && (image.dataset.frame || '').includes('/petting/');
"""

USE_BENCH_PACK = """
window.__purrloPetWindow.useCustomPack({
  animationVersion: 'v1', jobId: '',
  actions: { idle: '/bench/idle#frames=124&fps=24' }, frameActions: {},
}, 'bench-pet');
return true;
"""

# What the pet costs without the pet box's drop shadow, to see the shadow's share.
WITHOUT_SHADOW = """
const style = document.createElement('style');
style.textContent = '.pet-box { filter: none !important; }';
document.head.append(style);
return true;
"""

CANVAS_PLAYING = """
const drawing = window.__purrloPetWindow.state.drawing;
return drawing.canvasFirstFrame !== null && !drawing.canvasFailed;
"""


def stat_fields(path):
    with open(path) as stat:
        text = stat.read()
    name = text[text.index("(") + 1:text.rindex(")")]
    return name, text.rsplit(")", 1)[1].split()


def thread_times(pids):
    """(pid, process name, thread name) -> CPU seconds, for every thread of the processes."""
    times = {}
    for pid in pids:
        try:
            process, _ = stat_fields(f"/proc/{pid}/stat")
            threads = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for thread in threads:
            try:
                name, fields = stat_fields(f"/proc/{pid}/task/{thread}/stat")
            except OSError:
                continue
            key = (pid, process, f"{name}#{thread}")
            times[key] = (int(fields[11]) + int(fields[12])) / TICKS
    return times


def measure(pet_pids, display_pids, seconds):
    before = thread_times(pet_pids + display_pids)
    started = time.monotonic()
    time.sleep(seconds)
    after = thread_times(pet_pids + display_pids)
    elapsed = time.monotonic() - started
    processes, threads = {}, {}
    for key, used in after.items():
        percent = 100 * (used - before.get(key, 0.0)) / elapsed
        processes[key[1]] = processes.get(key[1], 0.0) + percent
        if key[0] in pet_pids:
            thread = f"{key[1]}/{key[2].split('#')[0]}"
            threads[thread] = threads.get(thread, 0.0) + percent
    pet_total = sum(value for name, value in processes.items()
                    if name not in DISPLAY_PROCESSES)
    return {
        "pet_percent": round(pet_total, 2),
        "processes": {name: round(value, 2) for name, value in sorted(processes.items())},
        "busiest_threads": {name: round(value, 2) for name, value in
                            sorted(threads.items(), key=lambda item: -item[1])[:6]},
    }


def report(label, result):
    verdict = "within" if result["pet_percent"] < TARGET_PERCENT else "MISSES"
    print(f"{label:7s} host + web {result['pet_percent']:6.2f} % of one core "
          f"({verdict} the {TARGET_PERCENT} % target)")
    for name, value in result["processes"].items():
        print(f"          {name:18s} {value:6.2f} %")
    print("          busiest threads: " +
          ", ".join(f"{name} {value:.2f} %" for name, value in result["busiest_threads"].items()))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--settle", type=float, default=5.0)
    parser.add_argument("--without-shadow", action="store_true",
                        help="measure with the pet box's drop shadow switched off")
    options = parser.parse_args()

    session = DesktopSession()
    session.env.pop("PURRLO_DESKTOP_SESSION", None)
    os.environ.pop("PURRLO_DESKTOP_SESSION", None)
    session.start()
    pet = Pet(session, binary=os.path.realpath(options.binary))
    results = {}
    try:
        pet.start(timeout=120)
        pet.wait_page(timeout=60)
        wait_until(lambda: pet.console.eval(CAT_SHOWN), timeout=60, what="the cat drawn")
        if not pet.console.eval("return !!window.__purrloPetWindow"):
            raise SystemExit("the binary carries the shipped pages; build it with "
                             "scripts/run-pet-cpu-bench")
        if options.without_shadow:
            pet.console.eval(WITHOUT_SHADOW)
        time.sleep(options.settle)
        pet_pids = process_tree(pet.process.pid)
        # This session's X server, window manager and compositor, not those of other sessions.
        display_pids = [process.pid for process in session._processes]
        results["idle"] = measure(pet_pids, display_pids, options.seconds)
        report("idle", results["idle"])

        pet.console.eval(USE_BENCH_PACK)
        # Decoding 124 large frames takes a while on a busy machine.
        wait_until(lambda: pet.console.eval(CANVAS_PLAYING, timeout=60), timeout=300,
                   what="the custom frames on the canvas")
        time.sleep(options.settle)
        pet_pids = process_tree(pet.process.pid)
        results["canvas"] = measure(pet_pids, display_pids, options.seconds)
        report("canvas", results["canvas"])
    finally:
        pet.stop()
        pet.remove_home()
        session.stop()
    print(json.dumps({"benchmark": "pet_cpu", "seconds": options.seconds,
                      "without_shadow": options.without_shadow, **results}))


if __name__ == "__main__":
    main()
