"""A pack service that answers with hostile data: the sync fails with its text, the pet keeps
running, and the disk holds no more than the manifest announced."""

import os

from fake_cloud_process import FakeCloud, sign_in
from purrlo_desktop import DesktopTestCase, main

# Not one of the fake's pets: the pet page never syncs it by itself, so every sync of it is ours.
PET = "pet-hostile"
ANNOUNCED = 1000
SYNC_TIMEOUT = 120


class PackFaultsTest(DesktopTestCase):
    def setUp(self):
        super().setUp()
        self.cloud = FakeCloud("--authorize-after", "1", "--pack-form", "archive")
        self.session.env["DESKTOP_PET_AI_SERVER_URL"] = self.cloud.origin

    def tearDown(self):
        super().tearDown()
        self.session.env.pop("DESKTOP_PET_AI_SERVER_URL", None)
        self.cloud.stop()

    def signed_in_pet(self):
        pet = self.start_pet()
        result, statuses = sign_in(pet.console)
        self.assertIsNotNone(result, statuses)
        return pet

    def sync(self, pet):
        return pet.console.request("sync_custom_pet_animations", {"petIdentityId": PET},
                                   timeout=SYNC_TIMEOUT)

    def assert_alive(self, pet):
        self.assertIsNone(pet.process.poll(), "the pet exited")
        self.assertTrue(pet.console.call("current_desktop_user")["logged_in"])

    def test_a_manifest_nested_too_deep_fails_the_sync_and_the_pet_lives(self):
        pet = self.signed_in_pet()
        self.cloud.control("POST", "faults", {"manifest": "deep-json"})
        answer = self.sync(pet)
        self.assertFalse(answer["ok"], answer)
        self.assertEqual(answer["error"], "专属动画清单格式错误")
        self.assert_alive(pet)
        # The next, sound manifest installs the pack as usual.
        self.cloud.control("DELETE", "faults")
        answer = self.sync(pet)
        self.assertTrue(answer["ok"], answer)
        self.assertEqual(answer["value"]["animationVersion"], "v1")

    def test_an_endless_archive_announced_small_leaves_no_more_than_announced_on_disk(self):
        pet = self.signed_in_pet()
        self.cloud.control("POST", "faults", {"pack": "endless"})
        answer = self.sync(pet)
        self.assertFalse(answer["ok"], answer)
        self.assertEqual(answer["error"], "PNG 帧压缩包大小与清单不符")
        requests = [path for path, _ in self.cloud.control("GET", "state")["archive_requests"]
                    if path.startswith(f"/packs/{PET}/")]
        self.assertEqual(len(requests), 1, requests)
        folder = os.path.join(pet.application_folder(pet.data_home), "pet-animations", PET)
        stored = sum(os.path.getsize(os.path.join(where, name))
                     for where, _, names in os.walk(folder) for name in names)
        self.assertLessEqual(stored, ANNOUNCED)
        self.assert_alive(pet)


if __name__ == "__main__":
    main()
