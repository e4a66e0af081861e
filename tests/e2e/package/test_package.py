"""The Debian package as built by `cmake --build build --target package`: what it holds, what
Debian's and AppStream's checkers say of it, and the program it installs, run in a throw-away
copy of this machine where apt installed it (or, where no such copy can be made, on this
machine itself, which then gets the package removed again)."""

import configparser
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[2]
BUILD = Path(os.environ.get("PB_BUILD_DIR", ROOT / "build"))
DEB = BUILD / "pressborne_0.2.0_amd64.deb"
DESCRIPTION = "Daily keypress + word counter (00:00-23:59 local)"
ICONS = {"16x16": "16x16", "24x24": "24x24", "32x32": "32x32", "48x48": "48x48",
         "64x64": "64x64", "128x128": "128x128", "128x128@2": "128x128@2x", "256x256": "256x256"}


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, timeout=600, **kwargs)


def corner_alphas(path):
    """The alpha of the four corner pixels of an image, 0 to 1 (ImageMagick reads it)."""
    corners = " ".join(f"%[fx:p{{{x},{y}}}.a]" for x, y in
                       (("0", "0"), ("w-1", "0"), ("0", "h-1"), ("w-1", "h-1")))
    r = run(["convert", str(path), "-format", corners, "info:"])
    assert r.returncode == 0, r.stderr
    return [float(a) for a in r.stdout.split()]


def png_size(path):
    head = Path(path).read_bytes()[:24]
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not DEB.exists():
            raise unittest.SkipTest(f"{DEB} is not built (cmake --build {BUILD} --target package)")
        cls.tree = Path(tempfile.mkdtemp(prefix="pb-deb-"))
        subprocess.run(["dpkg-deb", "-x", str(DEB), str(cls.tree)], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tree, ignore_errors=True)

    def field(self, name):
        return run(["dpkg-deb", "-f", str(DEB), name]).stdout.strip()

    def test_control_fields_name_the_package_and_its_dependencies(self):
        self.assertEqual([self.field(f) for f in ("Package", "Version", "Architecture")],
                         ["pressborne", "0.2.0", "amd64"])
        self.assertEqual(self.field("Recommends"), "fonts-noto-color-emoji, xdg-utils")
        self.assertEqual(self.field("Suggests"), "gnome-shell-extension-appindicator")
        self.assertEqual(self.field("Description").splitlines()[0], DESCRIPTION)
        # Worked out from the libraries the binary links.
        depends = [d.split()[0] for d in self.field("Depends").split(", ")]
        for lib in ("libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libdbusmenu-glib4",
                    "libsqlite3-0", "libcurl4", "libxtst6", "libbrotli1"):
            self.assertIn(lib, depends)

    def test_the_program_its_desktop_entry_icons_and_metadata_are_in_place(self):
        t = self.tree
        program = t / "usr/bin/pressborne"
        self.assertTrue(program.is_file() and os.access(program, os.X_OK))

        entry_file = t / "usr/share/applications/com.pressborne.app.desktop"
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(entry_file, encoding="utf-8")
        e = entry["Desktop Entry"]
        self.assertEqual((e["Type"], e["Name"], e["Comment"], e["Icon"], e["Exec"]),
                         ("Application", "Pressborne", DESCRIPTION, "com.pressborne.app",
                          "pressborne"))
        self.assertIn("Utility", e["Categories"].split(";"))
        r = run(["desktop-file-validate", str(entry_file)])
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))

        for folder, source in ICONS.items():
            icon = t / f"usr/share/icons/hicolor/{folder}/apps/com.pressborne.app.png"
            self.assertEqual(icon.read_bytes(), (ROOT / f"icons/{source}.png").read_bytes(), folder)
            side = int(folder.split("x")[0]) * (2 if folder.endswith("@2") else 1)
            self.assertEqual(png_size(icon), (side, side), folder)
            self.assertEqual(corner_alphas(icon), [0.0] * 4, f"{folder}: opaque corners")

        metainfo = t / "usr/share/metainfo/com.pressborne.app.metainfo.xml"
        r = run(["appstreamcli", "validate", "--no-net", "--pedantic", str(metainfo)])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        text = metainfo.read_text()
        for part in ("<id>com.pressborne.app</id>", f"<summary>{DESCRIPTION}</summary>",
                     '<launchable type="desktop-id">com.pressborne.app.desktop</launchable>',
                     '<release version="0.2.0"'):
            self.assertIn(part, text)

        self.assertTrue((t / "usr/share/doc/pressborne/copyright").is_file())
        self.assertTrue((t / "usr/share/doc/pressborne/changelog.gz").is_file())

    def test_lintian_reports_no_error(self):
        r = run(["lintian", "--fail-on", "error", "--display-info", str(DEB)])
        print(f"\n[ lintian ] {DEB.name}:\n{r.stdout}{r.stderr}", flush=True)
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertNotRegex(r.stdout, r"(?m)^E: ")

    def test_installed_with_apt_the_program_docks_counts_and_starts_at_login(self):
        if os.geteuid() != 0:
            self.skipTest("installing a package needs root")
        script = (f"apt-get -o DPkg::Lock::Timeout=600 install -y ./{DEB.name} && "
                  f"/usr/bin/python3 {HERE / 'installed_program.py'} -v; rc=$?; "
                  "apt-get -o DPkg::Lock::Timeout=600 remove -y pressborne >/dev/null; "
                  "test ! -e /usr/bin/pressborne || { echo 'removing left /usr/bin/pressborne'; rc=1; }; "
                  "exit $rc")
        base = BUILD / "package-root"
        base.mkdir(exist_ok=True)
        r = run([str(HERE / "throwaway_root.sh"), str(base), str(ROOT), str(BUILD), "--",
                 "/bin/sh", "-c", script], cwd=BUILD)
        where = "in a throw-away root"
        if r.returncode == 77:
            print(f"\n[ package ] {r.stderr.strip()}: installing on this machine", flush=True)
            where = "on this machine"
            r = run(["/bin/sh", "-c", script], cwd=BUILD)
        self.assertEqual(r.returncode, 0, f"{where}:\n{r.stdout}{r.stderr}")


if __name__ == "__main__":
    unittest.main()
