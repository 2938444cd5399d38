"""The real binary's command line: --version and --help answer without a display and without
starting anything, anything else is a usage error, and the manual page says the same."""

import gzip
import os
import re
import subprocess
import unittest

from purrlo_desktop import binary_path, main

VERSION = re.compile(r"^Purrlo \d+\.\d+\.\d+\n$")


def run_without_display(*arguments):
    env = {name: value for name, value in os.environ.items()
           if name not in ("DISPLAY", "WAYLAND_DISPLAY", "PURRLO_TEST_SOCKET")}
    env["ASAN_OPTIONS"] = "detect_leaks=0"
    return subprocess.run([binary_path(), *arguments], env=env, capture_output=True, text=True,
                          timeout=30)


class CommandLineTest(unittest.TestCase):
    def test_version_and_help_print_and_end_without_a_display(self):
        for option in ("--version", "-V"):
            with self.subTest(option=option):
                result = run_without_display(option)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertRegex(result.stdout, VERSION)
        for option in ("--help", "-h"):
            with self.subTest(option=option):
                result = run_without_display(option)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertTrue(result.stdout.startswith("Usage: purrlo [--help | --version]\n"),
                                result.stdout)
                for mentioned in ("--version", "--help", "退出", "Ctrl-C"):
                    self.assertIn(mentioned, result.stdout)

    def test_an_unknown_option_or_argument_is_an_error(self):
        for arguments, problem in ((["--verbose"], "unknown option '--verbose'"),
                                   (["notes.txt"], "unexpected argument 'notes.txt'"),
                                   (["--version", "now"], "unexpected argument 'now'")):
            with self.subTest(arguments=arguments):
                result = run_without_display(*arguments)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, "")
                self.assertEqual(result.stderr, f"purrlo: {problem}\n"
                                                "Try 'purrlo --help' for more information.\n")

    def test_the_manual_page_lists_the_options_and_how_to_quit(self):
        path = os.path.join(os.path.dirname(binary_path()), "generated", "purrlo.1.gz")
        with gzip.open(path, "rt") as page:
            text = page.read()
        version = run_without_display("--version").stdout.split()[1]
        self.assertIn(f'"Purrlo {version}"', text)
        # The options, as roff writes them: \-\-help, \-\-version.
        plain = text.replace("\\-", "-")
        for needed in (".SH OPTIONS", "--help", "--version", "Ctrl-C", "退出"):
            self.assertIn(needed, plain)


if __name__ == "__main__":
    main()
