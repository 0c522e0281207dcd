#!/usr/bin/env python3
"""scripts/notices on a small package tree: the production packages and only they get a
notice, each with its own licence file or, lacking one, what its package.json declares; an
optional package that is not installed is skipped, a missing required one stops the build;
the copyright file is machine-readable DEP-5."""
import json
import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

NOTICES = Path(__file__).resolve().parents[2] / "scripts" / "notices"


def package(root, path, meta, licence=None):
    folder = root / path
    folder.mkdir(parents=True)
    (folder / "package.json").write_text(json.dumps(meta))
    if licence:
        (folder / "LICENSE.md").write_text(licence)


class NoticesTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = Path(self.tmp.name)
        self.lock = {"name": "f", "lockfileVersion": 3, "packages": {
            "": {"name": "f"},
            "node_modules/shown": {"version": "1.2.3", "license": "MIT"},
            "node_modules/shown/node_modules/nested": {"version": "0.1.0", "license": "BSD-3-Clause"},
            "node_modules/bare": {"version": "2.0.0", "license": "ISC"},
            "node_modules/devtool": {"version": "9.9.9", "dev": True, "license": "MIT"},
            "node_modules/peertool": {"version": "5.0.0", "devOptional": True, "license": "Apache-2.0"},
            "node_modules/other-platform": {"version": "1.0.0", "optional": True, "license": "MIT"},
        }}
        package(self.root, "node_modules/shown", {"name": "shown", "version": "1.2.3", "license": "MIT",
                "repository": {"url": "git+https://example.org/shown.git"}},
                "MIT License\n\nCopyright (c) 2020 Shown Authors\n\nPermission is hereby granted.\n")
        package(self.root, "node_modules/shown/node_modules/nested",
                {"name": "nested", "version": "0.1.0", "license": "BSD-3-Clause"},
                "Copyright 2019 Nested People\n\nRedistribution and use...\n")
        package(self.root, "node_modules/bare", {"name": "bare", "version": "2.0.0", "license": "ISC",
                "author": {"name": "Bare Author"}})
        package(self.root, "node_modules/devtool", {"name": "devtool", "version": "9.9.9"}, "dev licence")
        package(self.root, "node_modules/peertool", {"name": "peertool", "version": "5.0.0"}, "peer licence")

    def tearDown(self):
        self.tmp.cleanup()

    def run_notices(self):
        (self.root / "package-lock.json").write_text(json.dumps(self.lock))
        text, copyright = self.root / "out" / "notices.txt", self.root / "out" / "copyright"
        result = subprocess.run([sys.executable, str(NOTICES), "--frontend", str(self.root), "--version",
                                 "9.8.7", "--maintainer", "A B <a@b.org>", "--text", str(text),
                                 "--copyright", str(copyright)], capture_output=True, text=True)
        return result, text, copyright

    def test_production_packages_only_with_their_own_licences(self):
        result, text, copyright = self.run_notices()
        self.assertEqual(result.returncode, 0, result.stderr)
        notices = text.read_text()
        self.assertIn("货栈宝 TallyBarn 9.8.7 is licensed under the MIT licence", notices)
        self.assertIn("shown 1.2.3 (MIT)\nhttps://example.org/shown\n\nMIT License", notices)
        self.assertIn("nested 0.1.0 (BSD-3-Clause)", notices)
        self.assertIn("bare 2.0.0 (ISC)\n\nThe package carries no licence file; its package.json declares ISC"
                      " and names Bare Author as its author.", notices)
        for absent in ("devtool", "peertool", "other-platform", "dev licence"):
            self.assertNotIn(absent, notices)
        # The C++ libraries from the build's Debian packages, the LGPL one with its DLL note.
        self.assertRegex(notices, r"\nSQLiteCpp \S+ \(MIT\)\nLinux: compiled into the program;")
        self.assertIn("libxcrypt is licensed under the GNU Lesser General Public License", notices)
        self.assertIn("GNU LESSER GENERAL PUBLIC LICENSE", notices)
        # libpq and OpenSSL at the source versions the Windows build compiles, each with its
        # licence whole (Debian's copyright file only points to the Apache-2.0 text).
        pins = (NOTICES.parent / "windows-sources").read_text()
        for name, pin, licence, text in [
                ("libpq (PostgreSQL)", "postgresql-15", "PostgreSQL",
                 "Permission to use, copy, modify, and distribute this software"),
                ("OpenSSL", "openssl", "Apache-2.0", "TERMS AND CONDITIONS FOR USE")]:
            version = re.search(rf"^  {pin}=(\S+)$", pins, re.M).group(1)
            start = notices.index(f"\n{name} {version} ({licence})\nWindows: compiled into tallybarn.exe")
            self.assertIn(text, notices[start:notices.index("-" * 76, start)], name)

        paragraphs = copyright.read_text().rstrip("\n").split("\n\n")
        self.assertTrue(paragraphs[0].startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertIn("Upstream-Contact: A B <a@b.org>", paragraphs[0])
        files = {p.split("\n")[0]: p for p in paragraphs if p.startswith("Files:")}
        self.assertEqual(sorted(files), ["Files: *", "Files: frontend/node_modules/bare/*",
                                         "Files: frontend/node_modules/shown/*",
                                         "Files: frontend/node_modules/shown/node_modules/nested/*",
                                         "Files: usr/include/SQLiteCpp/* usr/lib/*/libSQLiteCpp.a",
                                         "Files: usr/include/nlohmann/*"])
        self.assertIn("Copyright:\n 2020 Shown Authors\nLicense: Expat\n MIT License\n .\n",
                      files["Files: frontend/node_modules/shown/*"])
        self.assertIn("Copyright:\n Bare Author\nLicense: ISC\n", files["Files: frontend/node_modules/bare/*"])
        # Every continuation line is indented: no blank line inside a paragraph.
        for p in paragraphs:
            for line in p.split("\n")[1:]:
                self.assertRegex(line, r"^( |[A-Z][\w-]*:)", p.split("\n")[0])

    def test_a_required_package_missing_from_node_modules_stops_the_build(self):
        self.lock["packages"]["node_modules/gone"] = {"version": "1.0.0", "license": "MIT"}
        result, text, _ = self.run_notices()
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("node_modules/gone is in the lock but not installed", result.stderr)
        self.assertFalse(text.exists())


if __name__ == "__main__":
    unittest.main()
