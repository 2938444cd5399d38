"""A custom pack install survives the pet being killed at any moment: the installed pack is always
the old one or the new one whole, and the next sync resumes the download and finishes."""

import os
import queue
import random
import signal
import sys
import threading
import time

from fake_cloud_process import ROOT, FakeCloud, sign_in
from purrlo_desktop import DesktopTestCase, main, single_instance_port_free, wait_until

sys.path.insert(0, os.path.join(ROOT, "tools", "fake-cloud"))
import fake_cloud  # noqa: E402  (the frames the fake builds its archives from)

# PURRLO_PACK_KILL_RUNS sets another count, PURRLO_PACK_KILL_SEED replays a run's choices.
KILL_RUNS = int(os.environ.get("PURRLO_PACK_KILL_RUNS", "50"))
SEED = int(os.environ.get("PURRLO_PACK_KILL_SEED", "0")) or random.randrange(1, 1 << 31)
# Not one of the fake's pets: the pet page never syncs it by itself, so every sync of it is ours.
PET = "pet-kill-loop"
VERSION = "v1"
# 992 frames of 2 KiB: an archive of about 2 MiB, 32 pieces of 64 KiB on a slow link, so kills land
# in the transfer as well as in the unpacking and the swap.
FRAME_BYTES = 2048
SLOW_LINK = "pack=slow:delay=0.01"
SYNC_TIMEOUT = 300
# Where a run's kill is aimed, with how often.
KILL_POINTS = ("download",) * 4 + ("unpack",) * 3 + ("swap",) * 2 + ("none",)


def pack(revision):
    return {"frames": "stock", "revision": revision, "frame_bytes": FRAME_BYTES}


def expected_frames(revision):
    """action -> list of the 124 frames' bytes of one pack revision."""
    return {action: [fake_cloud.pack_frame(pack(revision), index, frame)
                     for frame in range(fake_cloud.FRAMES_PER_ACTION)]
            for index, action in enumerate(fake_cloud.ACTIONS)}


class PackInstallKillTest(DesktopTestCase):
    def setUp(self):
        super().setUp()
        self.cloud = FakeCloud("--authorize-after", "1", "--pack-form", "archive",
                               "--pack-version", VERSION, "--pack-frame-bytes", str(FRAME_BYTES),
                               "--fault", SLOW_LINK)
        self.session.env["DESKTOP_PET_AI_SERVER_URL"] = self.cloud.origin
        self.revisions = {revision: expected_frames(revision) for revision in (0, 1)}
        self.archive_sizes = {revision: len(fake_cloud.build_zip(pack(revision), fake_cloud.ACTIONS,
                                                                 ())) for revision in (0, 1)}

    def tearDown(self):
        super().tearDown()
        self.session.env.pop("DESKTOP_PET_AI_SERVER_URL", None)
        self.cloud.stop()

    def pet_folder(self, pet):
        return os.path.join(pet.application_folder(pet.data_home), "pet-animations", PET)

    def installed_revision(self, pet, run):
        """The revision whose frames the installed version holds, all of them; fails on a mix."""
        folder = self.pet_folder(pet)
        versions = sorted(name for name in os.listdir(folder) if not name.endswith(".downloading"))
        self.assertEqual(versions, [VERSION], f"run {run}, seed {SEED}")
        found = set()
        for action in fake_cloud.ACTIONS:
            frames_folder = os.path.join(folder, VERSION, "frames", action)
            names = sorted(os.listdir(frames_folder))
            self.assertEqual(len(names), 124, f"run {run}, seed {SEED}: {action}")
            for index, name in enumerate(names):
                with open(os.path.join(frames_folder, name), "rb") as frame:
                    data = frame.read()
                matching = {revision for revision, frames in self.revisions.items()
                            if frames[action][index] == data}
                self.assertEqual(len(matching), 1,
                                 f"run {run}, seed {SEED}: {action}/{name} is no whole frame")
                found |= matching
        self.assertEqual(len(found), 1, f"run {run}, seed {SEED}: revisions {found} mixed")
        return found.pop()

    def part_size(self, pet):
        part = os.path.join(self.pet_folder(pet), VERSION + ".downloading", "frames.zip")
        return os.path.getsize(part) if os.path.exists(part) else 0

    def archive_requests(self):
        """[path, Range header] of every request for this pet's archives so far."""
        return [request for request in self.cloud.control("GET", "state")["archive_requests"]
                if request[0].startswith(f"/packs/{PET}/")]

    def start_signed_in(self, home):
        pet = self.start_pet(home=home)
        wait_until(lambda: pet.console.call("current_desktop_user")["logged_in"], timeout=30,
                   what="the saved login")
        return pet

    def start_sync(self, pet):
        """Sends the sync; its answer arrives in the console's event queue as ("answer", …),
        after every event the pet sent before answering."""
        console = pet.console

        def ask():
            try:
                answer = console.request("sync_custom_pet_animations", {"petIdentityId": PET},
                                         timeout=SYNC_TIMEOUT)
            except (OSError, TimeoutError) as error:  # the pet was killed
                answer = {"ok": False, "error": str(error)}
            console.events.put(("answer", answer))

        threading.Thread(target=ask, daemon=True).start()

    def follow(self, pet, run, stop_at):
        """Reads the sync's progress until `stop_at(progress)` holds (answers None) or the sync
        answers first (answers the answer)."""
        deadline = time.monotonic() + SYNC_TIMEOUT
        while True:
            self.assertLess(time.monotonic(), deadline,
                            f"run {run}, seed {SEED}: no kill point and no answer")
            try:
                name, payload = pet.console.events.get(timeout=0.5)
            except queue.Empty:
                # A pet that died by itself answers nothing; say so instead of waiting on.
                self.assertIsNone(pet.process.poll(), f"run {run}, seed {SEED}: the pet exited")
                continue
            if name == "answer":
                return payload
            if (name == "custom-animation-progress" and payload["petIdentityId"] == PET
                    and stop_at(payload)):
                return None

    def kill_point(self, random_source):
        """A test of a progress event: the moment to kill the pet at."""
        aim = random_source.choice(KILL_POINTS)
        if aim == "download":
            share = random_source.uniform(0.02, 0.98)
            first = {}

            def in_download(progress):
                if progress["stage"] != "downloading":
                    return False
                # The first event of a resumed download tells where it starts.
                start = first.setdefault("received", progress["receivedBytes"])
                return progress["receivedBytes"] > max(start, share * progress["totalBytes"])
            return aim, in_download
        if aim == "unpack":
            percent = random_source.randint(1, 99)
            return aim, lambda progress: (progress["stage"] == "extracting"
                                          and progress["percent"] >= percent)
        if aim == "swap":
            # The last frame is written; what follows is the check, the swap and the clean-up.
            return aim, lambda progress: (progress["stage"] == "extracting"
                                          and progress["percent"] == 100)
        return aim, lambda progress: False

    def kill(self, pet):
        os.killpg(pet.process.pid, signal.SIGKILL)
        pet.process.wait()
        wait_until(single_instance_port_free, timeout=10, what="the single-instance port")

    def test_a_killed_install_leaves_a_whole_pack_and_the_next_sync_finishes(self):
        sys.stderr.write(f"seed {SEED} (PURRLO_PACK_KILL_SEED replays it)\n")
        pet = self.start_pet()
        result, statuses = sign_in(pet.console)
        self.assertIsNotNone(result, statuses)
        self.assertEqual(pet.console.call("sync_custom_pet_animations", {"petIdentityId": PET},
                                          timeout=SYNC_TIMEOUT)["animationVersion"], VERSION)
        self.assertEqual(self.installed_revision(pet, "first"), 0)
        home = pet.home

        wanted = 1
        self.cloud.control("POST", "pack", {"revision": wanted})
        random_source = random.Random(SEED)
        aims = {}
        for run in range(KILL_RUNS):
            pet.stop()
            self.pets.remove(pet)
            left_behind = self.part_size(pet)
            pet = self.start_signed_in(home)
            requests_before = len(self.archive_requests())
            aim, stop_at = self.kill_point(random_source)
            self.start_sync(pet)
            answer = self.follow(pet, run, stop_at)
            if answer is None:
                # A moment later, so that kills fall between events as well.
                threading.Event().wait(random_source.uniform(0, 0.03 if aim == "swap" else 0.01))
                self.kill(pet)
                aims[aim] = aims.get(aim, 0) + 1
            else:
                aims["finished"] = aims.get("finished", 0) + 1

            revision = self.installed_revision(pet, run)
            if answer is not None:
                self.assertTrue(answer.get("ok"), f"run {run}, seed {SEED}: {answer}")
                self.assertEqual(answer["value"]["animationVersion"], VERSION)
                self.assertEqual(revision, wanted, f"run {run}, seed {SEED}")

            # What a killed run downloaded is kept: resumed where it ends, or, when it was whole,
            # only checked and unpacked.
            requests = [range_asked for _, range_asked in self.archive_requests()[requests_before:]]
            size = self.archive_sizes[wanted]
            if left_behind == size:
                self.assertEqual(requests, [], f"run {run}, seed {SEED}")
            elif left_behind:
                self.assertEqual(requests[:1], [f"bytes={left_behind}-"], f"run {run}, seed {SEED}")
            else:
                self.assertIn(requests[:1], ([], [None]), f"run {run}, seed {SEED}")
            if revision == wanted:
                wanted = 1 - wanted
                self.cloud.control("POST", "pack", {"revision": wanted})
        sys.stderr.write(f"kill points: {aims}\n")

        pet.stop()
        self.pets.remove(pet)
        pet = self.start_signed_in(home)
        answer = pet.console.call("sync_custom_pet_animations", {"petIdentityId": PET},
                                  timeout=SYNC_TIMEOUT)
        self.assertEqual(answer["animationVersion"], VERSION)
        self.assertEqual(self.installed_revision(pet, "last"), wanted)
        version_folder = os.path.join(self.pet_folder(pet), VERSION)
        for action, description in answer["frameActions"].items():
            self.assertIn(version_folder + os.sep, description, action)


if __name__ == "__main__":
    main()
