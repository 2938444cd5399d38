#!/usr/bin/env python3
"""A long run of the real pet, to see that its memory stays flat.

    python3 bench/pet_soak.py <purrlo built by scripts/run-pet-bench> [--minutes 30] [--svg FILE]

Drives the binary through the test console for `--minutes` (PURRLO_SOAK_MINUTES overrides it):
every behaviour state in turn, typing bursts, notices, custom-pack switches, the chat and live
windows opened and closed, and drags of the pet with the pointer. Samples the proportional set
size of the host and its WebKit processes once a minute and prints the curve; the goal is growth
under 5 % from minute 5 to the end (for runs shorter than 10 minutes, from the middle).
"""

import argparse
import itertools
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "desktop"))
sys.path.insert(0, HERE)
from purrlo_desktop import (  # noqa: E402
    SCREEN_WIDTH, CommandError, DesktopSession, Pet, wait_until)
from startup_bench import process_tree, pss_kib  # noqa: E402

GROWTH_GOAL = 0.05
SETTLE_SECONDS = 8
STATES = ["walk", "curious", "stretch", "rest", "roam", "happy", "typing", "fall", "land",
          "eat", "drink", "sleep", "play", "alert", "groom", "litter", "move", "idle"]
NOTICE = "window.__purrloPetWindow.notices.showNotice({text}, 2500); return true"
USE_PACK = """
window.__purrloPetWindow.useCustomPack({
  animationVersion: 'v1', jobId: '',
  actions: { idle: '/bench/idle#frames=124&fps=24' }, frameActions: {},
}, 'bench-pet');
return true;
"""
DROP_PACK = "window.__purrloPetWindow.dropCustomPack(); return true"
STAGE_CLASS = "return document.querySelector('.pet-stage').className"


def drag(session, pet):
    info = pet.console.window()
    if not info.get("visible"):
        return
    grip = (info["x"] + info["width"] // 2, info["y"] + info["height"] - 90)
    session.move_pointer(*grip)
    session.xdotool("mousedown", "1")
    session.xdotool("mousemove", grip[0] - 20, grip[1] - 12)
    time.sleep(0.8)
    for step in range(2, 12):
        session.xdotool("mousemove", grip[0] - step * 20, grip[1] - step * 12)
        time.sleep(0.03)
    session.xdotool("mouseup", "1")
    time.sleep(0.5)
    # Back home, so the next drag has room.
    pet.console.call("test:tray_activate", {"item": "reset_position"}, timeout=30)
    session.move_pointer(SCREEN_WIDTH // 2, 40)


def windows(pet):
    # Signed out, the host keeps the chat window closed ("请先扫码登录"); the live window opens.
    for command in ("open_pet_chat_window", "open_live_window"):
        try:
            pet.console.call(command, {})
        except CommandError:
            pass
        time.sleep(1)
    for label in ("pet-chat", "live"):
        pet.console.eval("window.close(); return true", label=label)


def settle(pet):
    """The same quiet moment for every sample: stock frames, the idle state, nothing in flight.
    Otherwise a sample catches whatever the minute's action holds (a custom pack's 124 frames,
    the typing set) and the swings hide the trend."""
    try:
        pet.console.eval(DROP_PACK)
        pet.console.call("test:emit", {"event": "pet-mode", "payload": "idle"})
    except CommandError:
        pass
    time.sleep(SETTLE_SECONDS)


def pss_by_process(pids):
    parts = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/comm") as comm:
                name = comm.read().strip()
        except OSError:
            continue
        parts[name] = parts.get(name, 0.0) + pss_kib([pid]) / 1024
    return parts


def svg_curve(samples, path):
    width, height, margin = 640, 320, 48
    values = [value for _, value in samples]
    low, high = min(values) * 0.98, max(values) * 1.02
    last_minute = max(minute for minute, _ in samples) or 1

    def point(minute, value):
        x = margin + (width - 2 * margin) * minute / last_minute
        y = height - margin - (height - 2 * margin) * (value - low) / ((high - low) or 1)
        return f"{x:.1f},{y:.1f}"

    line = " ".join(point(minute, value) for minute, value in samples)
    with open(path, "w") as svg:
        svg.write(
            f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
            f'font-family="sans-serif" font-size="12">\n'
            f'<rect width="100%" height="100%" fill="white"/>\n'
            f'<text x="{margin}" y="24">PSS of the pet (MiB) by minute</text>\n'
            f'<text x="4" y="{height - margin}">{low:.0f}</text>\n'
            f'<text x="4" y="{margin}">{high:.0f}</text>\n'
            f'<text x="{width - margin}" y="{height - 16}">{last_minute} min</text>\n'
            f'<polyline fill="none" stroke="#c0602a" stroke-width="2" points="{line}"/>\n'
            f'</svg>\n')


def run_action(session, pet, action, states):
    if action == "states":
        for _ in range(4):
            pet.console.call("test:emit", {"event": "pet-mode", "payload": next(states)})
            time.sleep(2)
    elif action == "typing":
        for _ in range(3):
            pet.console.call("test:emit", {"event": "pet-mode", "payload": "typing"})
            time.sleep(3.5)
    elif action == "notice":
        pet.console.eval(NOTICE.format(text=json.dumps("好舒服呀～")))
        time.sleep(3)
    elif action == "pack":
        pet.console.eval(USE_PACK)
        time.sleep(6)
        pet.console.eval(DROP_PACK)
        time.sleep(2)
    elif action == "windows":
        windows(pet)
    elif action == "drag":
        drag(session, pet)
    elif action == "hide":
        pet.console.call("test:tray_activate", {"item": "show_hide"}, timeout=30)
        time.sleep(2)
        pet.console.call("test:tray_activate", {"item": "show_hide"}, timeout=30)
        time.sleep(1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("binary")
    parser.add_argument("--minutes", type=int,
                        default=int(os.environ.get("PURRLO_SOAK_MINUTES", "30")))
    parser.add_argument("--svg")
    options = parser.parse_args()

    session = DesktopSession()
    session.env.pop("PURRLO_DESKTOP_SESSION", None)
    os.environ.pop("PURRLO_DESKTOP_SESSION", None)
    session.env.pop("PURRLO_BENCH_PAGE", None)
    session.start()
    pet = Pet(session, binary=os.path.realpath(options.binary))
    samples, by_process, failures = [], [], []
    try:
        pet.start(timeout=120)
        pet.wait_page(timeout=60)
        wait_until(lambda: pet.console.eval("return !!window.__purrloPetWindow"), timeout=60,
                   what="the bench build's pet page")
        started = time.monotonic()
        actions = itertools.cycle(["states", "typing", "notice", "pack", "windows", "drag",
                                   "states", "hide"])
        states = itertools.cycle(STATES)
        next_sample = started
        while True:
            if pet.process.poll() is not None:
                raise SystemExit(f"the pet ended (status {pet.process.returncode})")
            now = time.monotonic()
            if now >= next_sample:
                minute = round((now - started) / 60)
                settle(pet)
                parts = pss_by_process(process_tree(pet.process.pid))
                samples.append((minute, sum(parts.values())))
                by_process.append((minute, parts))
                print(f"minute {minute:3d}: PSS {samples[-1][1]:7.1f} MiB "
                      f"({', '.join(f'{name} {value:.1f}' for name, value in parts.items())})",
                      flush=True)
                if minute >= options.minutes:
                    break
                next_sample = started + 60 * (minute + 1)
            action = next(actions)
            try:
                run_action(session, pet, action, states)
            except (CommandError, TimeoutError) as error:
                # One step the pet refused is no reason to end the run; the count is reported.
                failures.append(f"{action}: {error}")
    finally:
        pet.stop()
        pet.remove_home()
        session.stop()

    first = 5 if options.minutes >= 10 else options.minutes // 2
    base = next(value for minute, value in samples if minute >= first)
    growth = (samples[-1][1] - base) / base
    verdict = "met" if growth < GROWTH_GOAL else "NOT met"
    print(f"PSS growth, minute {first} to {samples[-1][0]}: {100 * growth:+.1f} % "
          f"(goal < {100 * GROWTH_GOAL:.0f} %: {verdict})")
    if failures:
        print(f"{len(failures)} steps failed, the first: {failures[0]}")
    if options.svg:
        svg_curve(samples, options.svg)
        print(f"curve: {options.svg}")
    print(json.dumps({"benchmark": "pet_soak", "minutes": options.minutes,
                      "pss_mib_by_minute": [[minute, round(value, 1)] for minute, value in samples],
                      "growth": round(growth, 4), "failed_steps": len(failures),
                      "pss_mib_by_process": [[minute, {name: round(value, 1)
                                                       for name, value in parts.items()}]
                                             for minute, parts in by_process]}))


if __name__ == "__main__":
    main()
