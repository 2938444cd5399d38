"""The real binary fetches evidence pictures and clips from an https media host (tools/fake-cloud's
stand-in, with a certificate authority made for the test) and keeps them in its cache."""

import hashlib
import os

from cloud_fixtures import MediaCloud, base64_text, sign_in
from purrlo_desktop import CommandError, DesktopTestCase, main


def cached_file(pet, folder, name):
    """The cache file `folder/name` under the pet's cache home, wherever the application's own
    folder is; None when there is none."""
    for root, _, files in os.walk(pet.cache_home):
        if os.path.basename(root) == folder and name in files:
            return os.path.join(root, name)
    return None


def cached_names(pet, folder):
    """Every file in the cache folders named `folder`."""
    return sorted(name for root, _, files in os.walk(pet.cache_home)
                  if os.path.basename(root) == folder for name in files)


def read(path):
    with open(path, "rb") as file:
        return file.read()


class EvidenceMediaTest(DesktopTestCase):
    def setUp(self):
        super().setUp()
        self.cloud = MediaCloud()
        self.cloud.point(self.session)

    def tearDown(self):
        super().tearDown()
        MediaCloud.forget(self.session)
        self.cloud.stop()

    def new_media_requests(self, before):
        return self.cloud.media_requests()[before:]

    def test_pictures_and_clips_come_from_the_media_host_with_the_login_and_are_cached(self):
        pet = self.start_pet()
        clip_path = "/media/clips/evt-demo.mp4"
        clip = self.cloud.fetch(clip_path)
        seen = len(self.cloud.media_requests())

        # Signed out, a clip still downloads, without a token.
        answer = pet.console.call("prepare_event_video",
                                  {"eventId": "evt_7/42", "url": self.cloud.media_origin + clip_path})
        self.assertEqual(answer, base64_text(clip))
        self.assertEqual(self.new_media_requests(seen), [{"path": clip_path, "authorized": False}])
        self.assertEqual(read(cached_file(pet, "event-videos", "evt742.mp4")), clip)

        sign_in(self, pet.console)
        image_path = "/media/evidence/2024/05/abc.png"
        picture = self.cloud.fetch(image_path)
        seen = len(self.cloud.media_requests())
        first = self.cloud.media_origin + image_path + "?v=1"
        answer = pet.console.call("prepare_event_image", {"url": first})
        self.assertEqual(answer, "data:image/png;base64," + base64_text(picture))
        self.assertEqual(self.new_media_requests(seen), [{"path": image_path, "authorized": True}])
        # Cached under the whole address, with the picture's own extension.
        cached_name = hashlib.sha256(first.encode()).hexdigest() + ".png"
        self.assertEqual(read(cached_file(pet, "event-images", cached_name)), picture)

        # The same address again is answered from the cache.
        answer = pet.console.call("prepare_event_image", {"url": first})
        self.assertEqual(answer, "data:image/png;base64," + base64_text(picture))
        self.assertEqual(self.new_media_requests(seen), [{"path": image_path, "authorized": True}])

        # Another query is another address: it never shares the first one's file.
        answer = pet.console.call("prepare_event_image",
                                  {"url": self.cloud.media_origin + image_path + "?v=2"})
        self.assertEqual(answer, "data:image/png;base64," + base64_text(picture))
        self.assertEqual(self.new_media_requests(seen), [{"path": image_path, "authorized": True}] * 2)
        self.assertEqual(len(cached_names(pet, "event-images")), 2)

        # A picture announced as JPEG keeps that type; the clip is downloaded again each time.
        answer = pet.console.call("prepare_event_image",
                                  {"url": self.cloud.media_origin + "/media/evidence/x/y.jpg"})
        self.assertEqual(answer, "data:image/jpeg;base64," +
                         base64_text(self.cloud.fetch("/media/evidence/x/y.jpg")))
        seen = len(self.cloud.media_requests())
        pet.console.call("prepare_event_video",
                         {"eventId": "evt-7", "url": self.cloud.media_origin + clip_path})
        self.assertEqual(self.new_media_requests(seen), [{"path": clip_path, "authorized": True}])

    def test_addresses_off_the_media_host_are_refused_before_any_download(self):
        pet = self.start_pet()
        seen = len(self.cloud.media_requests())
        plain = self.cloud.media_origin.replace("https://", "http://")
        cases = [
            ("prepare_event_image", {"url": plain + "/media/evidence/a.png"}, "证据图片来源不受信任"),
            ("prepare_event_image", {"url": self.cloud.origin + "/media/evidence/a.png"},
             "证据图片来源不受信任"),
            ("prepare_event_image", {"url": "media/evidence/a.png"}, "证据图片地址无效"),
            ("prepare_event_video", {"eventId": "e1", "url": plain + "/media/clips/a.mp4"},
             "视频来源不受信任"),
            ("prepare_event_video", {"eventId": "e1", "url": "not an address"}, "视频地址无效"),
        ]
        for command, args, message in cases:
            with self.subTest(command=command, args=args):
                with self.assertRaises(CommandError) as raised:
                    pet.console.call(command, args)
                self.assertEqual(str(raised.exception), message)
        self.assertEqual(self.new_media_requests(seen), [])
        # An id without usable characters fails after the download and stores nothing.
        with self.assertRaises(CommandError) as raised:
            pet.console.call("prepare_event_video",
                             {"eventId": "___", "url": self.cloud.media_origin + "/media/clips/a.mp4"})
        self.assertEqual(str(raised.exception), "事件编号无效")
        self.assertEqual([request["path"] for request in self.new_media_requests(seen)],
                         ["/media/clips/a.mp4"])
        self.assertEqual(cached_names(pet, "event-videos"), [])

    def test_a_media_host_whose_certificate_is_not_trusted_is_refused(self):
        self.cloud.point(self.session, trust=False)
        pet = self.start_pet()
        with self.assertRaises(CommandError) as raised:
            pet.console.call("prepare_event_video",
                             {"eventId": "e1", "url": self.cloud.media_origin + "/media/clips/a.mp4"})
        self.assertTrue(str(raised.exception).startswith("下载视频失败："), str(raised.exception))
        with self.assertRaises(CommandError) as raised:
            pet.console.call("prepare_event_image",
                             {"url": self.cloud.media_origin + "/media/evidence/a.png"})
        self.assertTrue(str(raised.exception).startswith("下载证据图片失败："),
                        str(raised.exception))
        self.assertEqual(cached_names(pet, "event-images"), [])


if __name__ == "__main__":
    main()
