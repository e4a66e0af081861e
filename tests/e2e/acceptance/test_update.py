#!/usr/bin/env python3
"""The update check through the whole program: the server's version reply becomes the panel's
update banner (from the page's own check and from the background check 15 s after start), and
the banner's download button hands the address to the desktop's URL opener, here a recording
stand-in on PATH."""

import json
import os
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from common import SCREENSHOT_DIR, SLACK, Scenario, click_in_panel, open_panel, say  # noqa: E402
from xsession import wait_for  # noqa: E402

FIXTURES = Path(__file__).resolve().parents[2] / "fixtures"
URL = "https://downloads.example.invalid/pressborne-0.3.0.tar.gz?from=panel&x=1"
# With the banner shown (the page then scrolls; the button stays near the top).
DOWNLOAD_BUTTON = (98, 132)


def version_reply(version, url, notes=""):
    return {"status": 200, "headers": [["content-type", "application/json"]],
            "body": json.dumps({"version": version, "url": url, "notes": notes,
                                "mandatory": False})}


class UpdateTest(Scenario):
    def start(self, srv):
        s = self.desktop()
        self.opened = s.home / "xdg-open.log"
        env = {"PATH": f"{FIXTURES}:{os.environ['PATH']}", "PB_XDG_OPEN_LOG": str(self.opened)}
        started = time.monotonic()
        p = self.program(s, srv, env=env)
        return s, p, started

    def test_banner_from_the_background_check_and_the_download_button(self):
        srv = self.server()
        s, p, started = self.start(srv)
        open_panel(p)
        # The page's own check when it loads: nothing newer yet.
        self.assertTrue(srv.wait_requests("GET", "/api/v1/version", 1, 10 + SLACK))
        # Copied until the page takes the copy: right after the panel opens it may not yet.
        text = p.wait_page_text(lambda t: "v0.2.0\n" in t, 15 + SLACK) or ""
        self.assertIn("v0.2.0\n", text)
        self.assertNotIn("Download update", text)

        checks = len(srv.requests("GET", "/api/v1/version"))
        srv.route("GET", "/api/v1/version", **version_reply("0.3.0", URL, "Faster counting."))
        # The background check, 15 s after start, announces it to the page.
        self.assertTrue(srv.wait_requests("GET", "/api/v1/version", checks + 1, 20 + 2 * SLACK))
        say(f"background update check {time.monotonic() - started:.1f} s after start (target 15 s)")
        text = p.wait_page_text(lambda t: "Download update" in t, 20 + 2 * SLACK)
        p.screenshot(SCREENSHOT_DIR / "acceptance-update-banner.png")
        for shown in ("Update available\n", "v0.2.0 \u2192 v0.3.0\n", "Faster counting.\n",
                      "Download update\n"):
            self.assertIn(shown, text)

        click_in_panel(p, DOWNLOAD_BUTTON)
        self.assertTrue(wait_for(self.opened.exists, 10 + SLACK), "the URL opener was not started")
        self.assertEqual(self.opened.read_bytes(), URL.encode() + b"\0")

    def test_a_release_without_download_address(self):
        srv = self.server()
        srv.route("GET", "/api/v1/version", **version_reply("0.10.0", ""))
        s, p, _ = self.start(srv)
        open_panel(p)
        text = p.wait_page_text(lambda t: "No download link yet" in t, 20 + 2 * SLACK)
        for shown in ("v0.2.0 \u2192 v0.10.0\n", "A new version of Pressborne is ready.\n",
                      "No download link yet\n"):
            self.assertIn(shown, text)
        click_in_panel(p, DOWNLOAD_BUTTON)
        time.sleep(2)
        self.assertFalse(self.opened.exists(), "a disabled button opened something")


if __name__ == "__main__":
    unittest.main()
