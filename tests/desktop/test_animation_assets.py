"""Installed custom packs reach the pages: read back by the commands, served on loopback, and the
playback diagnostic log is written where the toolkit keeps logs."""

import base64
import http.client
import os

from purrlo_desktop import DesktopTestCase, Pet, main, wait_until

SERVER_PORT = 47844
ACTIONS = ["idle", "walk", "petting", "sleep", "eat", "drink", "play", "alert"]
# A real 1x1 PNG, so the pet page can decode what the server hands out.
PIXEL = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==")
CLIP = bytes(range(256)) * 40


def application_identifier(binary):
    """The identifier the binary was built with (it names the data folder)."""
    cache = os.path.join(os.path.dirname(binary), "CMakeCache.txt")
    if os.path.exists(cache):
        with open(cache) as settings:
            for line in settings:
                if line.startswith("PURRLO_APP_IDENTIFIER:"):
                    return line.split("=", 1)[1].strip()
    return "example.purrlo.desktop"


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def fetch(path, headers=None):
    connection = http.client.HTTPConnection("127.0.0.1", SERVER_PORT, timeout=10)
    try:
        connection.request("GET", path, headers=headers or {})
        response = connection.getresponse()
        return response.status, dict(response.getheaders()), response.read()
    finally:
        connection.close()


class AnimationAssetsTest(DesktopTestCase):

    def start_with_pack(self):
        """A pet whose store holds one complete pack ("pet-1", version "v1") and a clip."""
        pet = Pet(self.session)
        self.pets.append(pet)
        self.store = os.path.join(pet.data_home, application_identifier(pet.binary),
                                  "pet-animations")
        version = os.path.join(self.store, "pet-1", "v1")
        for action in ACTIONS:
            for index in range(1, 125):
                write(os.path.join(version, "frames", action, f"{index:04d}.png"), PIXEL)
        write(os.path.join(version, "clip.mov"), CLIP)
        return pet.start()

    def test_installed_pack_reads_back_through_the_commands(self):
        pet = self.start_with_pack()
        pack = pet.console.call("load_cached_custom_pet_animations", {"petIdentityId": " pet-1 "})
        self.assertEqual(pack["animationVersion"], "v1")
        self.assertEqual(pack["jobId"], "")
        self.assertEqual(sorted(pack["actions"]), sorted(ACTIONS))
        self.assertEqual(pack["frameActions"]["walk"],
                         os.path.join(self.store, "pet-1", "v1", "frames", "walk")
                         + "#frames=124&fps=24")

        frames = pet.console.call("load_custom_pet_animation_frames",
                                  {"petIdentityId": "pet-1", "animationVersion": "v1",
                                   "action": "idle"})
        self.assertEqual(len(frames), 124)
        self.assertEqual(frames[0], "data:image/png;base64," + base64.b64encode(PIXEL).decode())

        self.assertIsNone(pet.console.call("load_cached_custom_pet_animations",
                                           {"petIdentityId": "nobody"}))

    def test_local_server_serves_the_store_to_the_pet_page(self):
        pet = self.start_with_pack()
        status, headers, body = wait_until(
            lambda: fetch("/pet-1/v1/frames/idle/0001.png"), what="the animation server")
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], "image/png")
        self.assertNotIn("Access-Control-Allow-Origin", headers)
        self.assertEqual(body, PIXEL)

        # Only the app's own pages may read what it serves; a website may not.
        status, headers, _ = fetch("/pet-1/v1/frames/idle/0001.png", {"Origin": "purrlo://localhost"})
        self.assertEqual(headers["Access-Control-Allow-Origin"], "purrlo://localhost")
        status, headers, _ = fetch("/pet-1/v1/frames/idle/0001.png",
                                   {"Origin": "https://evil.example"})
        self.assertEqual(status, 200)
        self.assertNotIn("Access-Control-Allow-Origin", headers)
        # A website reaching the port under a name of its own is refused.
        self.assertEqual(fetch("/pet-1/v1/frames/idle/0001.png",
                               {"Host": "evil.example:47844"})[0], 404)

        status, headers, body = fetch("/pet-1/v1/clip.mov", {"Range": "bytes=100-199"})
        self.assertEqual(status, 206)
        self.assertEqual(headers["Content-Range"], f"bytes 100-199/{len(CLIP)}")
        self.assertEqual(body, CLIP[100:200])

        self.assertEqual(fetch("/pet-1/v1/missing.png")[0], 404)

        # The page's content policy admits images from the server.
        pet.wait_page()
        width = pet.console.eval("""
            const image = new Image();
            image.src = 'http://127.0.0.1:47844/pet-1/v1/frames/idle/0002.png';
            await image.decode();
            return image.naturalWidth;
        """)
        self.assertEqual(width, 1)

    def test_diagnostic_reports_append_clean_lines_to_the_log(self):
        pet = self.start_with_pack()
        self.assertIsNone(pet.console.call("record_pet_video_diagnostic",
                                           {"stage": "renderer", "source": "idle",
                                            "detail": "first\nsecond\tthird"}))
        self.assertIsNone(pet.console.call("record_pet_video_diagnostic",
                                           {"stage": "", "source": "", "detail": ""}))
        found = [os.path.join(folder, name) for folder, _, names in os.walk(pet.home)
                 for name in names if name == "pet-video-diagnostic.log"]
        self.assertEqual(len(found), 1, found)
        with open(found[0], encoding="utf-8") as log:
            lines = log.read().split("\n")
        self.assertEqual(lines[-1], "")
        self.assertEqual(lines[0].split("\t")[1:], ["renderer", "idle", "first second third"])
        self.assertRegex(lines[0].split("\t")[0],
                         r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$")
        self.assertEqual(lines[1].split("\t")[1:], ["", "", ""])


if __name__ == "__main__":
    main()
