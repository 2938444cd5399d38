#!/usr/bin/env python3
"""Installing a custom pack from one frame archive over the loopback: the pet's own installer
(purrlo_install_pack) next to curl + sha256sum + unzip on the same archive in the same run, and the
installer's peak memory at two archive sizes (it must not grow with the archive).

    bench/pack_install_bench.py <build dir>      (needs purrlo_install_pack in it)
"""

import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request
import uuid

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FAKE_CLOUD = os.path.join(ROOT, "tools", "fake-cloud", "fake_cloud.py")
PET = "pet-cat-1"
FRAMES = 8 * 124
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "3"))


def post(url, body):
    request = urllib.request.Request(url, data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=30) as response:
        return json.load(response)


class Cloud:
    def __init__(self, archive_bytes):
        self.process = subprocess.Popen(
            [sys.executable, FAKE_CLOUD, "--port", "0", "--authorize-after", "0",
             "--pack-frame-bytes", str(archive_bytes // FRAMES)],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.origin = re.search(r"(http://\S+)", self.process.stdout.readline()).group(1)
        self.device_id = str(uuid.uuid4())
        session = post(self.origin + "/api/desktop-login/sessions",
                       {"device_id": self.device_id, "device_name": "bench"})["data"]
        exchanged = post(self.origin + f"/api/desktop-login/sessions/{session['session_id']}/exchange",
                         {"poll_token": session["poll_token"], "device_id": self.device_id})
        self.token = exchanged["data"]["token"]
        request = urllib.request.Request(self.origin + f"/api/pet-animations/{PET}/manifest",
                                         headers={"Authorization": "Bearer " + self.token})
        with urllib.request.urlopen(request, timeout=600) as response:
            self.archive = json.load(response)["data"]["frameBundle"]

    def stop(self):
        self.process.terminate()
        self.process.wait()


def timed(command, env=None):
    """Wall time and peak resident memory (KiB) of one command."""
    started = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.monotonic() - started
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"{command[0]} failed")
    return elapsed, usage.ru_maxrss


def ours(build, cloud):
    data = tempfile.mkdtemp(prefix="purrlo-pack-bench-")
    try:
        with open(os.path.join(data, "desktop-auth.json"), "w") as auth:
            json.dump({"token": cloud.token, "device_id": cloud.device_id}, auth)
        env = dict(os.environ, DESKTOP_PET_AI_SERVER_URL=cloud.origin)
        return timed([os.path.join(build, "purrlo_install_pack"), data, PET], env)
    finally:
        shutil.rmtree(data, ignore_errors=True)


def reference(cloud):
    work = tempfile.mkdtemp(prefix="purrlo-pack-reference-")
    try:
        script = (f"curl -sfS -H 'Authorization: Bearer {cloud.token}' -o {work}/frames.zip "
                  f"'{cloud.origin}{cloud.archive['url']}' && "
                  f"echo '{cloud.archive['sha256']}  {work}/frames.zip' | sha256sum -c --quiet && "
                  f"unzip -q {work}/frames.zip -d {work}/out")
        return timed(["sh", "-c", script])
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = sys.argv[1]
    if not os.path.exists(os.path.join(build, "purrlo_install_pack")):
        sys.exit(f"pack-install bench: {build}/purrlo_install_pack not built")
    for tool in ("curl", "sha256sum", "unzip"):
        if not shutil.which(tool):
            sys.exit(f"pack-install bench: {tool} is missing (scripts/install-deps)")

    peaks = {}
    for megabytes in (10, 40):
        cloud = Cloud(megabytes * 1024 * 1024)
        try:
            ours_runs = [ours(build, cloud) for _ in range(ROUNDS)]
            if megabytes == 40:
                reference_runs = [reference(cloud) for _ in range(ROUNDS)]
        finally:
            cloud.stop()
        peaks[megabytes] = max(peak for _, peak in ours_runs) / 1024
        if megabytes == 40:
            mine = statistics.median(seconds for seconds, _ in ours_runs)
            theirs = statistics.median(seconds for seconds, _ in reference_runs)

    rows = [
        row("pack install, 40 MB archive", mine, "s", theirs, "curl + sha256sum + unzip", 1.2),
        # Bounded: the same peak whatever the archive's size.
        row("peak memory, 40 MB archive", peaks[40], "MiB", peaks[10], "10 MB archive", 1.25),
    ]
    print()
    print(f"{'figure':30s} {'value':>10s} {'reference':>36s} {'ratio':>6s} {'goal':>7s}  result")
    for entry in rows:
        print(f"{entry['figure']:30s} {entry['value']:>10s} {entry['reference']:>36s} "
              f"{entry['ratio']:6.2f} {entry['goal']:>7s}  {entry['met']}")
    print(json.dumps({"benchmark": "pack-install", "rounds": ROUNDS,
                      "load_average": round(os.getloadavg()[0], 1),
                      "rows": [{**entry, "ratio": round(entry["ratio"], 3)} for entry in rows]}))


def row(figure, value, unit, reference_value, reference_name, goal):
    ratio = value / reference_value
    return {"figure": figure, "value": f"{value:.2f} {unit}",
            "reference": f"{reference_value:.2f} {unit} ({reference_name})", "ratio": ratio,
            "goal": f"≤ {goal:.2f}", "met": "met" if ratio <= goal else "NOT met"}

if __name__ == "__main__":
    main()
