"""The program installed from its Debian package updates itself from tools/fake-cloud.

The test stages a package of the test build (the build's own install rules, then dpkg-deb) and
unpacks it into a private root for each test, so the system stays untouched; the test build is
told through its environment to treat the program in that root as the installed one. The fake
offers `purrlo_next` (the same program with a newer version, linked beside the test build) as a
ZIP package signed with a key it makes at start; the pet is given that key's public half.
"""

import base64
import hashlib
import json
import os
import shutil
import subprocess
import tempfile
import unittest
import urllib.request

from fake_cloud_process import FakeCloud
from purrlo_desktop import (Console, DesktopTestCase, Pet, binary_path, main,
                            processes_in_session, wait_until)

STATE_KEY = "kittora-desktop-update-state"
ACTIVITY_KEY = "kittora-desktop-update-activity"
MENU = "[data-context-menu]"
ABOUT = '[data-context-menu] [data-action="about"]'
SHOTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build",
                     "desktop-shots")
OVERRIDES = ("PURRLO_TEST_UPDATER_ENDPOINT", "PURRLO_TEST_UPDATER_PUBLIC_KEY",
             "PURRLO_TEST_INSTALLED_PROGRAM")


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    raise RuntimeError(f"{name} is not in {build}/CMakeCache.txt")


def run(command):
    """Runs a packaging step; a failure reports what the tool said."""
    result = subprocess.run(command, capture_output=True, text=True, timeout=300, check=False)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed: {result.stderr.strip()}")
    return result.stdout


def stage_package(build, folder):
    """A Debian package of the build made with its own install rules, stripped as a release
    package is; answers its path and the packaged program's digest."""
    stage = os.path.join(folder, "stage")
    run(["cmake", "--install", build, "--prefix", os.path.join(stage, "usr"), "--strip"])
    digest = sha256_of(os.path.join(stage, "usr", "bin", "purrlo"))
    control = os.path.join(stage, "DEBIAN")
    os.makedirs(control, mode=0o755)
    architecture = run(["dpkg", "--print-architecture"]).strip()
    with open(os.path.join(control, "control"), "w") as out:
        out.write(f"Package: purrlo\nVersion: {cache_value(build, 'PURRLO_VERSION')}\n"
                  f"Architecture: {architecture}\n"
                  "Maintainer: The Purrlo developers <packages@purrlo.example>\n"
                  "Section: x11\nPriority: optional\n"
                  "Description: animated desktop pet (test build)\n")
    package = os.path.join(folder, "purrlo.deb")
    # Uncompressed: the sanitised program is large, and only its bytes matter here.
    run(["dpkg-deb", "--root-owner-group", "-Znone", "--build", stage, package])
    shutil.rmtree(stage)
    return package, digest


def appear_online():
    """The pet page checks for updates only while the network is up, which WebKit takes from a
    default route. The tests' private network namespace (scripts/run-desktop-tests) has nothing
    but the loopback device and no route out: give it a default route through that device.
    Anywhere else the machine's own routes decide."""
    if run(["ip", "route", "show", "default"]).strip():
        return
    links = [line.split(":")[1].strip() for line in run(["ip", "-o", "link"]).splitlines()]
    if links != ["lo"]:
        raise unittest.SkipTest("no default route: the pet page would see itself offline")
    run(["ip", "route", "add", "default", "dev", "lo"])


class UpdateTest(DesktopTestCase):
    @classmethod
    def setUpClass(cls):
        appear_online()
        super().setUpClass()
        build = os.path.dirname(binary_path())
        with open(os.path.join(build, "purrlo_next.version")) as version:
            cls.next_version = version.read().strip()
        cls.old_version = cache_value(build, "PURRLO_VERSION")
        cls.folder = tempfile.mkdtemp(prefix="purrlo-package-")
        cls.package, cls.old_digest = stage_package(build, cls.folder)
        # The update carries the program stripped, as the package does.
        cls.next_program = os.path.join(cls.folder, "purrlo_next")
        run(["strip", "-o", cls.next_program, os.path.join(build, "purrlo_next")])
        cls.next_digest = sha256_of(cls.next_program)
        os.makedirs(SHOTS, exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        self.cloud = FakeCloud("--update-program", self.next_program,
                               "--update-version", self.next_version)
        offer = self.cloud.control("GET", "update")
        self.root = tempfile.mkdtemp(prefix="purrlo-root-")
        self.installed = os.path.join(self.root, "usr", "bin", "purrlo")
        self.session.env.update({
            "PURRLO_TEST_UPDATER_ENDPOINT": self.cloud.origin + offer["manifestPath"],
            "PURRLO_TEST_UPDATER_PUBLIC_KEY": offer["publicKey"],
            "PURRLO_TEST_INSTALLED_PROGRAM": self.installed,
        })

    def tearDown(self):
        super().tearDown()
        for name in OVERRIDES:
            self.session.env.pop(name, None)
        self.cloud.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def install_package(self):
        """Unpacks the package into this test's root, as dpkg would put it on the system."""
        shutil.rmtree(os.path.join(self.root, "usr"), ignore_errors=True)
        run(["dpkg-deb", "-x", self.package, self.root])
        self.assertEqual(sha256_of(self.installed), self.old_digest)

    def start_installed_pet(self):
        pet = Pet(self.session, binary=self.installed)
        self.pets.append(pet)
        pet.start()
        pet.wait_page()
        return pet

    @staticmethod
    def update_state(pet):
        text = pet.console.eval(f"return localStorage.getItem({json.dumps(STATE_KEY)})")
        return json.loads(text) if text else None

    def wait_stage(self, pet, stage, timeout=120):
        return wait_until(lambda: (lambda state: state if state and state["stage"] == stage
                                   else None)(self.update_state(pet)),
                          timeout=timeout, interval=0.2, what=f"the update stage {stage}")

    def assert_still_the_old_program(self, pet):
        self.assertIsNone(pet.process.poll())
        self.assertEqual(os.readlink(f"/proc/{pet.process.pid}/exe"), self.installed)
        self.assertEqual(sha256_of(self.installed), self.old_digest)
        # Nothing was left beside it either.
        self.assertEqual(os.listdir(os.path.dirname(self.installed)), ["purrlo"])
        self.assertEqual(pet.console.call("toolkit:app_version"), self.old_version)

    @staticmethod
    def version_answered(pet):
        """The version a fresh console connection reports (the process may have been replaced
        since the last one connected)."""
        console = Console(pet.socket_path)
        try:
            return console.call("toolkit:app_version", timeout=10)
        finally:
            console.close()

    def close_login(self, pet):
        """A signed-out pet opens its login dialog at start; this closes it with its ×."""
        pet.click('[data-panel="login"] .panel-close')
        wait_until(lambda: pet.console.eval("return !document.querySelector('[data-panel=login]')"),
                   what="the login dialog closed")

    def open_about(self, pet):
        """Right-clicks the pet, chooses "关于 Purrlo" and answers the dialog's rows."""
        x, y, width, height = pet.settled_rect_on_screen(".pet-image")
        self.session.move_pointer(round(x + width / 2), round(y + height / 2))
        self.session.xdotool("click", "3")
        wait_until(lambda: pet.rect_on_screen(MENU), what="the context menu")
        pet.click(ABOUT, text_only=True)
        pet.settled_rect_on_screen('[data-panel="about"] .about-dialog')
        return wait_until(lambda: pet.console.eval("""
            const rows = document.querySelectorAll('[data-panel="about"] [data-row]');
            const lastCheck = document.querySelector('[data-panel="about"] .last-check');
            return rows.length && Object.fromEntries([...rows].map((row) =>
              [row.dataset.row, row.querySelector('dd').textContent.trim()]).concat(
              [['lastCheck', lastCheck ? lastCheck.textContent.trim() : '']]));"""),
            what="the about dialog")

    def close_about(self, pet):
        pet.click('[data-panel="about"] .panel-close')
        wait_until(lambda: pet.console.eval("return !document.querySelector('[data-panel=about]')"),
                   what="the about dialog closed")

    def test_the_installed_program_updates_itself_once_idle_and_relaunches_as_the_new_version(self):
        self.assertNotEqual(self.next_digest, self.old_digest)
        self.install_package()
        pet = self.start_installed_pet()
        pid = pet.process.pid
        self.assertEqual(pet.console.call("toolkit:app_version"), self.old_version)
        # Another window reports being busy, with a heartbeat that stays fresh until it is
        # removed: the updater must wait for it.
        pet.console.eval(f"localStorage.setItem({json.dumps(ACTIVITY_KEY)}, JSON.stringify("
                         "{'desktop-chat': Date.now() + 600000}));")

        state = self.wait_stage(pet, "waiting-for-idle")
        self.assertEqual(state["version"], self.next_version)
        self.assertEqual(self.cloud.control("GET", "state")["update_downloads"], 1)

        # The about dialog tells the user what is pending.
        self.close_login(pet)
        about = self.open_about(pet)
        self.assertEqual(about["version"], "v" + self.old_version)
        self.assertEqual(about["update"], self.next_version + " 等待安装")
        self.assertTrue(about["lastCheck"].startswith("最近检查："), about)
        self.session.screenshot(os.path.join(SHOTS, "update-waiting.png"))
        self.close_about(pet)
        # Still waiting for the busy window: nothing has been replaced.
        self.assertEqual(self.update_state(pet)["stage"], "waiting-for-idle")
        self.assert_still_the_old_program(pet)

        # Once that window is done, the update installs, and the same process runs the new file.
        session_id = os.getsid(pid)
        old_helpers = set(processes_in_session(session_id)) - {pid}
        self.assertTrue(old_helpers)  # the web views' processes
        pet.console.eval(f"localStorage.removeItem({json.dumps(ACTIVITY_KEY)});")
        wait_until(lambda: self.version_answered(pet) == self.next_version, timeout=120,
                   interval=0.5, what="the relaunched program's console")
        pet.console.close()
        pet.console = Console(pet.socket_path)
        self.assertEqual(pet.process.pid, pid)
        self.assertIsNone(pet.process.poll())
        self.assertEqual(os.readlink(f"/proc/{pid}/exe"), self.installed)
        self.assertEqual(sha256_of(self.installed), self.next_digest)
        self.assertEqual(os.listdir(os.path.dirname(self.installed)), ["purrlo"])
        # The old program's web view processes went with it.
        wait_until(lambda: not old_helpers & set(processes_in_session(session_id)),
                   what="the old web view processes gone")

        # The new process shows its pet, checks again and finds itself current.
        pet.wait_mapped()
        pet.wait_page()
        self.assertEqual(self.wait_stage(pet, "up-to-date").get("version"), None)
        self.close_login(pet)
        about = self.open_about(pet)
        self.assertEqual(about["version"], "v" + self.next_version)
        self.assertEqual(about["update"], "当前已是最新版本")
        self.session.screenshot(os.path.join(SHOTS, "update-done.png"))
        self.assertEqual(self.cloud.control("GET", "state")["update_downloads"], 1)

    def test_the_fake_signs_its_package_as_the_minisign_tool_does(self):
        """What tools/fake-cloud offers verifies with the minisign tool, and its signature file
        has the tool's own form, trusted comment included."""
        offer = self.cloud.control("GET", "update")
        with urllib.request.urlopen(self.cloud.origin + offer["manifestPath"], timeout=30) as reply:
            manifest = json.load(reply)
        entry = manifest["platforms"][offer["platform"]]
        with urllib.request.urlopen(entry["url"], timeout=60) as reply:
            package = reply.read()
        fake_signature = base64.b64decode(entry["signature"]).decode()
        name = f"purrlo-{offer['version']}-{offer['platform']}.zip"
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, name)
            with open(path, "wb") as out:
                out.write(package)
            with open(path + ".minisig", "w") as out:
                out.write(fake_signature)
            public_key = os.path.join(folder, "fake.pub")
            with open(public_key, "w") as out:
                out.write(offer["publicKeyText"])
            verified = run(["minisign", "-V", "-p", public_key, "-m", path])
            self.assertIn("Trusted comment: timestamp:", verified)
            self.assertIn(f"\tfile:{name}\thashed", verified)
            # The tool's own signature of the same file, with a key of its own.
            run(["minisign", "-G", "-W", "-p", os.path.join(folder, "tool.pub"),
                 "-s", os.path.join(folder, "tool.key")])
            os.remove(path + ".minisig")
            run(["minisign", "-S", "-s", os.path.join(folder, "tool.key"), "-m", path])
            with open(path + ".minisig") as signed:
                tool_signature = signed.read()

        def shape(text):
            lines = text.split("\n")
            comment = lines[2].split("\t")
            return ([lines[0], len(base64.b64decode(lines[1])), base64.b64decode(lines[1])[:2]]
                    + [comment[0].rsplit(":", 1)[0]] + comment[1:]
                    + [len(base64.b64decode(lines[3])), lines[4:]])

        self.assertEqual(shape(fake_signature), shape(tool_signature))
        self.assertEqual(shape(tool_signature)[:4],
                         ["untrusted comment: signature from minisign secret key", 74, b"ED",
                          "trusted comment: timestamp"])

    def test_a_package_that_is_not_this_update_or_arrives_cut_short_leaves_the_old_program(self):
        newer = self.next_version
        cases = (
            ("bad-signature", "更新包签名校验失败"),
            ("wrong-key", "更新包不是用受信任的密钥签名的"),
            ("truncate", "下载更新失败："),
            # Genuinely signed, but another release or platform offered as this newer version.
            ("other-version", "更新包签名的是 purrlo-"),
            ("other-platform", f"更新包签名的是 purrlo-{newer}-"),
        )
        for fault, reason in cases:
            with self.subTest(fault=fault):
                self.cloud.control("DELETE", "faults")
                self.cloud.control("POST", "faults", {"update": fault})
                downloads = self.cloud.control("GET", "state")["update_downloads"]
                self.install_package()
                pet = self.start_installed_pet()
                try:
                    state = self.wait_stage(pet, "failed")
                    self.assertTrue(state["error"].startswith(reason), state)
                    # The package itself was fetched: it was refused for what it is.
                    self.assertEqual(self.cloud.control("GET", "state")["update_downloads"],
                                     downloads + 1)
                    self.assert_still_the_old_program(pet)
                finally:
                    pet.stop()

    def test_a_stalled_download_fails_within_its_time_limit_and_installs_nothing(self):
        self.install_package()
        # The page's own check at start meets an unavailable manifest and waits to retry.
        self.cloud.control("POST", "faults", {"update-manifest": {"kind": "503", "times": 1}})
        pet = self.start_installed_pet()
        state = self.wait_stage(pet, "failed")
        self.assertTrue(state["error"].startswith("检查更新失败："), state)

        self.cloud.control("POST", "faults", {"update": {"kind": "stall", "times": 1}})
        found = pet.console.call("toolkit:updater_check", {"timeoutMs": 10000})
        self.assertEqual(found["version"], self.next_version)
        self.assertEqual(found["currentVersion"], self.old_version)
        answer = pet.console.request("toolkit:updater_download", {"timeoutMs": 2000}, timeout=30)
        self.assertFalse(answer["ok"])
        self.assertEqual(answer["error"], "下载更新失败：操作超时（2000 毫秒）")
        answer = pet.console.request("toolkit:updater_install", {}, timeout=30)
        self.assertEqual(answer, {"id": answer["id"], "ok": False, "error": "请先下载更新"})
        self.assert_still_the_old_program(pet)


if __name__ == "__main__":
    main()
