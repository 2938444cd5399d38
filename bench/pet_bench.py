#!/usr/bin/env python3
"""The pet's CPU, memory and first paint against the engine's own floor, in one run.

    python3 bench/pet_bench.py <purrlo built by scripts/run-pet-bench> [--seconds 60]

Every figure is set against a reference measured in the same run, on the same private X display
(Xvfb, openbox), with the same binary and web view set-up; the references are static
pages of the bench build (bench/reference/), shown instead of the app's pages through the test
build's PURRLO_BENCH_PAGE:

  images  a 280 px image element swapping the everyday frames, already scaled to 280 px, every
          152 ms, and nothing else: the floor for the idle pet;
  canvas  the same frames drawn on a 280 px canvas at 24 frames per second (124 frames cycled):
          the floor for the custom-pack canvas player;
  bare    every window showing an empty transparent page (one 2 px dot, so its first frame shows):
          the floor for memory and first paint.

The pet is measured on two desktops, each against the references measured on the same one: with
a compositor (xcompmgr) and without one (the window cut to the pet's outline). On each: at rest
(the login closed), covered by a fullscreen window, and hidden from the menu; with the compositor
also the typing set, the custom canvas and first paint.

CPU is user + system time (/proc, every thread) of the host process and its WebKit processes as a
share of one core. Memory is the proportional set size summed over those processes, and the
resident pages counted once across them (/proc/PID/pagemap; needs root for the page numbers).
First paint is the outside measurement of bench/startup_bench.py, alternating pet and bare runs.
Prints one table and a JSON line. BENCH_SECONDS overrides --seconds.
"""

import argparse
import json
import os
import statistics
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "desktop"))
sys.path.insert(0, HERE)
from purrlo_desktop import HOME_CORNER, DesktopSession, Pet, wait_until  # noqa: E402
from startup_bench import XProbe, process_tree, pss_kib, time_start  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
PAGE_SIZE = os.sysconf("SC_PAGE_SIZE")
CHUNK_PAGES = 131072
DISPLAY_PROCESSES = {"Xvfb", "openbox", "xcompmgr"}
REFERENCE = "bench-reference"

CAT_SHOWN = """
const image = document.querySelector('.pet-image');
return !!image && (image.dataset.frame || '').includes('/petting/');
"""
TYPING_SHOWN = """
const image = document.querySelector('.pet-image');
return !!image && (image.dataset.frame || '').includes('/typing-h3/');
"""
STAGE_CLASS = "return document.querySelector('.pet-stage').className"
USE_BENCH_PACK = """
window.__purrloPetWindow.useCustomPack({
  animationVersion: 'v1', jobId: '',
  actions: { idle: '/bench/idle#frames=124&fps=24' }, frameActions: {},
}, 'bench-pet');
return true;
"""
CANVAS_PLAYING = """
const drawing = window.__purrloPetWindow.state.drawing;
return drawing.canvasFirstFrame !== null && !drawing.canvasFailed;
"""
REFERENCE_READY = "return document.body.dataset.ready === '1'"
# The idle pet: the scheduler may pick a behaviour in the minute, as it would on a desktop; the
# classes seen are reported with the figure.
WINDOWS = ("main", "pet-chat", "live")


def thread_times(pids):
    times = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as stat:
                process = stat.read().split("(", 1)[1].rsplit(")", 1)[0]
            threads = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for thread in threads:
            try:
                with open(f"/proc/{pid}/task/{thread}/stat") as stat:
                    text = stat.read()
            except OSError:
                continue
            name = text.split("(", 1)[1].rsplit(")", 1)[0]
            fields = text.rsplit(")", 1)[1].split()
            times[(pid, process, name, thread)] = (int(fields[11]) + int(fields[12])) / TICKS
    return times


def cpu_percent(pids, seconds, during=None):
    """Share of one core used by the processes over `seconds`; `during` runs now and then."""
    before = thread_times(pids)
    started = time.monotonic()
    while time.monotonic() - started < seconds:
        if during:
            during()
        time.sleep(min(1.0, max(0.0, seconds - (time.monotonic() - started))))
    after = thread_times(pids)
    elapsed = time.monotonic() - started
    threads = {}
    total = 0.0
    for key, used in after.items():
        share = 100 * (used - before.get(key, 0.0)) / elapsed
        if key[1] in DISPLAY_PROCESSES:
            continue
        total += share
        label = f"{key[1]}/{key[2]}"
        threads[label] = threads.get(label, 0.0) + share
    busiest = sorted(threads.items(), key=lambda item: -item[1])[:5]
    return total, {name: round(value, 2) for name, value in busiest}


def unique_resident_kib(pids):
    """Resident pages of all the processes, each physical page counted once."""
    frames = set()
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps") as smaps, \
                    open(f"/proc/{pid}/pagemap", "rb") as pagemap:
                ranges, current = [], None
                for line in smaps:
                    first = line.split(None, 1)[0]
                    if "-" in first and not first.endswith(":"):
                        start, end = (int(part, 16) for part in first.split("-"))
                        current = [start, end]
                    elif first == "Rss:" and current and int(line.split()[1]) > 0:
                        ranges.append(current)
                for start, end in ranges:
                    # WebKit reserves ranges of many gigabytes with little in them: read the
                    # page map in chunks and skip the empty ones whole.
                    address = start
                    while address < end:
                        length = min(end - address, CHUNK_PAGES * PAGE_SIZE)
                        pagemap.seek(address // PAGE_SIZE * 8)
                        data = pagemap.read(length // PAGE_SIZE * 8)
                        address += length
                        if data.count(0) == len(data):
                            continue
                        for index, (entry,) in enumerate(struct.iter_unpack("<Q", data)):
                            if entry >> 63:
                                # Without root the frame numbers read as 0: then every page of
                                # every process counts.
                                number = entry & ((1 << 55) - 1)
                                frames.add(number if number else (pid, address, index))
        except OSError:
            continue
    return len(frames) * PAGE_SIZE // 1024


def memory_mib(pids):
    return pss_kib(pids) / 1024, unique_resident_kib(pids) / 1024


def start_pet(session, binary, page=None):
    if page:
        session.env["PURRLO_BENCH_PAGE"] = f"{REFERENCE}/{page}"
    else:
        session.env.pop("PURRLO_BENCH_PAGE", None)
    pet = Pet(session, binary=binary)
    pet.start(timeout=120)
    return pet


def wait_windows(pet, check):
    for label in WINDOWS:
        wait_until(lambda: pet.console.eval(check, label=label), timeout=60,
                   what=f"the {label} page")


def start_resting_pet(session, binary, settle):
    pet = start_pet(session, binary)
    pet.wait_page(timeout=60)
    if not pet.console.eval("return !!window.__purrloPetWindow"):
        raise SystemExit("build the binary with scripts/run-pet-bench")
    wait_until(lambda: pet.console.eval(CAT_SHOWN), timeout=60, what="the cat drawn")
    wait_windows(pet, "return document.readyState === 'complete'")
    # Signed out, the pet opens its login dialog at start, in a window more than twice the
    # pet's size; the pet a user lives with all day has it closed.
    pet.close_start_up_login(HOME_CORNER)
    time.sleep(settle)
    return pet


def measure_rest(pet, seconds, results):
    pids = process_tree(pet.process.pid)
    seen = set()
    results["idle_cpu"], results["idle_threads"] = cpu_percent(
        pids, seconds, lambda: seen.update(pet.console.eval(STAGE_CLASS).split()))
    results["idle_states"] = sorted(name for name in seen if name.startswith("is-"))
    results["idle_pss"], results["idle_unique"] = memory_mib(process_tree(pet.process.pid))


class FullscreenCover:
    """An application window made fullscreen over the whole screen, in front of the pet."""

    def __init__(self, session):
        self.session = session
        self.process = subprocess.Popen(["xmessage", "-title", "bench-cover", "cover"],
                                        env=session.env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        window = wait_until(lambda: session.windows_named("bench-cover"), timeout=30,
                            what="the cover window")[0]
        session.run(["wmctrl", "-i", "-r", str(window), "-b", "add,fullscreen"])
        session.run(["wmctrl", "-i", "-a", str(window)])
        self.window = window

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)


def measure_unseen(session, pet, seconds, settle, results):
    """CPU while a fullscreen window covers the pet, then while it is hidden from the menu."""
    cover = FullscreenCover(session)
    try:
        time.sleep(settle)
        results["covered_cpu"], results["covered_threads"] = cpu_percent(
            process_tree(pet.process.pid), seconds)
    finally:
        cover.close()
    time.sleep(settle)
    pet.console.call("toolkit:window_hide")
    time.sleep(settle)
    results["hidden_cpu"], results["hidden_threads"] = cpu_percent(
        process_tree(pet.process.pid), seconds)


def measure_pet(session, binary, seconds, settle):
    results = {}
    pet = start_resting_pet(session, binary, settle)
    try:
        measure_rest(pet, seconds, results)
        pids = process_tree(pet.process.pid)

        # Typing: the state lasts 3.1 s, so it is asked for again while it is measured.
        peak = {"pss": 0.0, "unique": 0.0}

        def keep_typing():
            if not pet.console.eval(TYPING_SHOWN):
                pet.console.call("test:emit", {"event": "pet-mode", "payload": "typing"})
            pss, unique = memory_mib(process_tree(pet.process.pid))
            peak["pss"], peak["unique"] = max(peak["pss"], pss), max(peak["unique"], unique)

        pet.console.call("test:emit", {"event": "pet-mode", "payload": "typing"})
        wait_until(lambda: pet.console.eval(TYPING_SHOWN), timeout=60, what="the typing frames")
        results["typing_cpu"], _ = cpu_percent(pids, min(seconds, 20), keep_typing)
        results["typing_pss"], results["typing_unique"] = peak["pss"], peak["unique"]
        pet.console.call("test:emit", {"event": "pet-mode", "payload": "idle"})

        pet.console.eval(USE_BENCH_PACK)
        wait_until(lambda: pet.console.eval(CANVAS_PLAYING, timeout=60), timeout=300,
                   what="the custom frames on the canvas")
        time.sleep(settle)
        results["canvas_cpu"], results["canvas_threads"] = cpu_percent(
            process_tree(pet.process.pid), seconds)
    finally:
        pet.stop()
        pet.remove_home()
    pet = start_resting_pet(session, binary, settle)
    try:
        measure_unseen(session, pet, seconds, settle, results)
    finally:
        pet.stop()
        pet.remove_home()
    return results


def measure_plain_desktop(session, binary, seconds, settle):
    """Without a compositor: the pet at rest, covered and hidden, and the two floors."""
    results = {}
    pet = start_resting_pet(session, binary, settle)
    try:
        measure_rest(pet, seconds, results)
        measure_unseen(session, pet, seconds, settle, results)
    finally:
        pet.stop()
        pet.remove_home()
    reference = measure_references(session, binary, seconds, settle, canvas=False)
    return results, reference


def measure_references(session, binary, seconds, settle, canvas=True):
    results = {}
    pet = start_pet(session, binary, "images.html")
    try:
        wait_until(lambda: pet.console.eval(REFERENCE_READY), timeout=60, what="the reference")
        time.sleep(settle)
        results["images_cpu"], results["images_threads"] = cpu_percent(
            process_tree(pet.process.pid), seconds)
        if canvas:
            pet.console.eval(f"location.href = 'canvas.html'; return true")
            wait_until(lambda: pet.console.eval(REFERENCE_READY), timeout=60, what="the canvas page")
            time.sleep(settle)
            results["canvas_ref_cpu"], _ = cpu_percent(process_tree(pet.process.pid), seconds)
    finally:
        pet.stop()
        pet.remove_home()

    pet = start_pet(session, binary, "bare.html")
    try:
        wait_windows(pet, "return document.readyState === 'complete'")
        time.sleep(settle)
        pids = process_tree(pet.process.pid)
        results["bare_cpu"], _ = cpu_percent(pids, min(seconds, 20))
        results["bare_pss"], results["bare_unique"] = memory_mib(pids)
    finally:
        pet.stop()
        pet.remove_home()
    return results


def first_paints(session, binary, runs):
    probe = XProbe(session.env["DISPLAY"])
    paints = {"pet": [], "bare": []}
    session.env.pop("PURRLO_TEST_SOCKET", None)
    for index in range(runs + 1):
        for kind in ("pet", "bare"):
            if kind == "bare":
                session.env["PURRLO_BENCH_PAGE"] = f"{REFERENCE}/bare.html"
            else:
                session.env.pop("PURRLO_BENCH_PAGE", None)
            _, painted = time_start(binary, session, probe)
            if index:  # the first round warms the disk cache
                paints[kind].append(painted)
    session.env.pop("PURRLO_BENCH_PAGE", None)
    return {kind: statistics.median(values) for kind, values in paints.items()}


def row(figure, value, reference, goal, unit="%"):
    ratio = value / reference if reference > 0 else float("inf")
    met = "met" if goal is None or ratio <= goal else "NOT met"
    if goal is None:
        met = "reported"
    return {"figure": figure, "value": f"{value:.1f} {unit}", "reference": f"{reference:.1f} {unit}",
            "ratio": ratio, "goal": "—" if goal is None else f"≤ {goal:.2f}", "met": met}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("binary")
    parser.add_argument("--seconds", type=float,
                        default=float(os.environ.get("BENCH_SECONDS", "60")))
    parser.add_argument("--settle", type=float, default=5.0)
    parser.add_argument("--paint-runs", type=int, default=5)
    options = parser.parse_args()
    binary = os.path.realpath(options.binary)

    def run_session(compositor, measure):
        session = DesktopSession(compositor=compositor)
        session.env.pop("PURRLO_DESKTOP_SESSION", None)
        os.environ.pop("PURRLO_DESKTOP_SESSION", None)
        session.start()
        try:
            return measure(session)
        finally:
            session.stop()

    load_before = os.getloadavg()[0]

    def composited(session):
        return (measure_pet(session, binary, options.seconds, options.settle),
                measure_references(session, binary, options.seconds, options.settle),
                first_paints(session, binary, options.paint_runs))

    pet, reference, paints = run_session(True, composited)
    plain, plain_reference = run_session(False, lambda session: measure_plain_desktop(
        session, binary, options.seconds, options.settle))
    load_after = os.getloadavg()[0]

    floor = reference["images_cpu"]
    plain_floor = plain_reference["images_cpu"]
    rows = [
        row("at rest, compositor", pet["idle_cpu"], floor, 1.1),
        row("covered, compositor", pet["covered_cpu"], floor, 0.1),
        row("hidden, compositor", pet["hidden_cpu"], floor, 0.1),
        # Without a compositor too the goal is set against the floor with GL, the one measured
        # on the composited desktop in this run; the same page without GL is shown beside it.
        row("at rest, no compositor", plain["idle_cpu"], floor, 0.3),
        row("covered, no compositor", plain["covered_cpu"], floor, 0.1),
        row("hidden, no compositor", plain["hidden_cpu"], floor, 0.1),
        row("images page, no compositor (no GL)", plain_floor, floor, None),
        row("resident once, compositor", pet["idle_unique"], reference["bare_unique"], 1.2, "MiB"),
        row("resident once, no compositor", plain["idle_unique"], plain_reference["bare_unique"],
            1.2, "MiB"),
        row("PSS, compositor", pet["idle_pss"], reference["bare_pss"], 1.25, "MiB"),
        row("custom canvas CPU (24 fps)", pet["canvas_cpu"], reference["canvas_ref_cpu"], 1.5),
        row("typing set CPU", pet["typing_cpu"], floor, None),
        row("PSS while typing (vs at rest)", pet["typing_pss"], pet["idle_pss"],
            (pet["idle_pss"] + 40) / pet["idle_pss"], "MiB"),
        row("first paint", paints["pet"], paints["bare"], 1.3, "ms"),
    ]
    print()
    print(f"{'figure':34s} {'value':>11s} {'reference':>11s} {'ratio':>6s} {'goal':>7s}  result")
    for entry in rows:
        print(f"{entry['figure']:34s} {entry['value']:>11s} {entry['reference']:>11s} "
              f"{entry['ratio']:6.2f} {entry['goal']:>7s}  {entry['met']}")
    print(f"references: the images page with GL on the composited desktop (the floor: every CPU "
          f"row but the canvas, on both desktops), the canvas page (canvas), the bare page "
          f"(memory, first paint, on the row's own desktop); the soak (growth from minute 5 to 30) is its own run, "
          f"scripts/run-pet-bench soak; idle states seen: {', '.join(pet['idle_states'])} / "
          f"{', '.join(plain['idle_states'])}; load average {load_before:.1f} before, "
          f"{load_after:.1f} after")
    for name, threads in (("at rest", pet["idle_threads"]),
                          ("at rest, no compositor", plain["idle_threads"]),
                          ("covered, no compositor", plain["covered_threads"]),
                          ("images reference", reference["images_threads"]),
                          ("custom canvas", pet["canvas_threads"])):
        print(f"busiest threads, {name}: {threads}")
    print(json.dumps({"benchmark": "pet", "seconds": options.seconds, "pet": pet,
                      "reference": reference, "plain": plain, "plain_reference": plain_reference,
                      "first_paint_ms": paints,
                      "rows": [{**entry, "ratio": round(entry["ratio"], 3)} for entry in rows]}))


if __name__ == "__main__":
    main()
