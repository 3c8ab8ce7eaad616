"""The web pages in headless Chromium against the native program.

Run by tests/web/run.sh BUILD_DIR SITE_DIR (which sets VELMORA_BUILD_DIR and
VELMORA_WEB_SITE): the pages come from web/serve.py on a free port, the
native frames from `velmora --headless --record` in the same build, hashed
as the page hashes its own (FNV-1a 64 over the frame's R, G, B bytes).
"""

import base64
import os
import re
import shutil
import tempfile
import time
import unittest
import urllib.parse

from browser import Browser, PageServer
from native import Native, first_difference, write_rgb_png

SITE = os.environ.get("VELMORA_WEB_SITE", "build-web/site")
NATIVE = Native(os.environ.get("VELMORA_BUILD_DIR", "build"))
server = None

# Short runs: the title's fade-in and hold, then the room in the fade-out.
FRAME_RUN = {"mode": "640x400", "fps": 50, "duration": 4}
# Long enough to reach the main loop (from about 6 s) at a low frame rate.
MAIN_LOOP_RUN = {"mode": "320x200", "fps": 20}
MAIN_LOOP_START = 6.2  # seconds of the virtual clock, just into the main loop
PAGE_TIMEOUT = 240     # seconds of real time for a whole run in the page


def setUpModule():
    global server
    if not os.path.isfile(os.path.join(SITE, "index.html")):
        # Not a skip: a run that tests no page must not pass.
        raise FileNotFoundError(f"no web site at {SITE}: ./build.sh web first")
    server = PageServer(SITE).__enter__()


def tearDownModule():
    if server:
        server.__exit__(None, None, None)


def page_url(page, options, *flags):
    """page?name=value&…&flag: the options as the page reads them."""
    items = [f"{name}={urllib.parse.quote(str(value), safe=':,.')}" for name, value in options.items()]
    return server.url(f"{page}?" + "&".join(items + list(flags)))


def describe_mismatch(page_hashes, native_hashes):
    at = first_difference(page_hashes, native_hashes)
    return (f"the page showed {len(page_hashes)} frames, the native run {len(native_hashes)}; "
            f"first difference at frame {at}")


class BrowserTest(unittest.TestCase):
    gpu = False

    @classmethod
    def setUpClass(cls):
        cls.browser = Browser(gpu=cls.gpu).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.browser.__exit__(None, None, None)

    def assertFramesEqual(self, page_hashes, native_hashes, context=""):
        # Not assertEqual: a diff of hundreds of hashes says less than where they part.
        if page_hashes != native_hashes:
            self.fail(context + describe_mismatch(page_hashes, native_hashes))

    def open(self, url, size=None):
        page = self.browser.open(url, size)
        self.addCleanup(self.browser.call, "Target.closeTarget", {"targetId": page.target})
        return page

    def run_page(self, page_name, options, *flags):
        """Runs a page to its end; its hooks (with the frame hashes) and the page."""
        page = self.open(page_url(page_name, options, *flags))
        hooks = page.wait_for_end(PAGE_TIMEOUT)
        return hooks, page


class FramesTest(BrowserTest):
    """A virtual-clock run in the page shows the native recording's frames, byte for byte."""

    def test_frames_equal_the_native_recording(self):
        cases = [
            ("index.html", {"compositor": "soft", "threads": 1}),
            ("threaded.html", {"compositor": "soft", "threads": 4}),
            ("index.html", {"compositor": "reference"}),
        ]
        for page_name, compositor in cases:
            with self.subTest(page=page_name, **compositor):
                options = {**FRAME_RUN, **compositor}
                hooks, page = self.run_page(page_name, options, "headless", "autostart", "hash")
                self.assertEqual(hooks["exitCode"], 0, page.describe())
                native = NATIVE.frame_hashes(**options)
                self.assertEqual(hooks["framesShown"], len(hooks["frameHashes"]))
                self.assertFramesEqual(hooks["frameHashes"], native)

    def test_captured_frames_are_the_shown_ones(self):
        """capture=… keeps the bytes of exactly the frames of those indices; an
        index past the run's end keeps nothing."""
        options = {**FRAME_RUN, "compositor": "soft", "threads": 1}
        width, height = (int(side) for side in FRAME_RUN["mode"].split("x"))
        native = NATIVE.frame_hashes(**options)
        # The first and the last frame, and two in the fades, where each frame
        # differs from its neighbours: an index one off would not pass.
        frames = [0, 30, 190, len(native) - 1]
        for frame in frames[1:3]:
            self.assertNotIn(native[frame], (native[frame - 1], native[frame + 1]))
        hooks, page = self.run_page("index.html", options, "headless", "autostart", "hash",
                                    "capture=" + ",".join(str(frame) for frame in [100000, *reversed(frames)]))
        self.assertEqual(hooks["exitCode"], 0, page.describe())
        # The captured frames' hashes come from the bytes captured, the others' from the bitmap.
        self.assertFramesEqual(hooks["frameHashes"], native)
        self.assertEqual(sorted(int(key) for key in hooks["captures"]), frames)
        self.assertIsNone(page.captured(100000))
        folder = tempfile.mkdtemp(prefix="velmora-web-capture-")
        self.addCleanup(shutil.rmtree, folder, True)
        paths = []
        for frame in frames:
            paths.append(os.path.join(folder, f"{frame}.png"))
            write_rgb_png(paths[-1], width, height, page.captured(frame))
        self.assertEqual(NATIVE.hash_pictures(paths), [native[frame] for frame in frames])

    def test_bench_reports_its_line(self):
        options = {"mode": "320x200", "frames": 20}
        hooks, page = self.run_page("index.html", options, "bench")
        self.assertEqual(hooks["exitCode"], 0, page.describe())
        native = NATIVE.message(["--bench", "--mode", "320x200", "--frames", "20"])[1]
        line = hooks["bench"] or ""
        self.assertRegex(line, r"^BENCH mode=320x200 frames=20 fps=[0-9.]+ ")
        self.assertEqual(re.findall(r"(\w+)=", line), re.findall(r"(\w+)=", native))
        self.assertIn(line, hooks["lines"])

    def test_without_hash_no_frame_is_hashed(self):
        hooks, page = self.run_page("index.html", {**MAIN_LOOP_RUN, "duration": 1}, "headless", "autostart")
        self.assertEqual(hooks["exitCode"], 0, page.describe())
        self.assertGreater(hooks["framesShown"], 0)
        self.assertEqual(hooks["frameHashes"], [])


class CanvasTest(BrowserTest):
    """The canvas shows the shown bitmap's pixels (the soft compositor's
    frames go through the canvas's 2D context)."""

    # Rows of 330 pixels lie 336 apart in the bitmap: a presenter that takes
    # the rows as packed shears the picture. 1.2 s in is the title, coloured.
    OPTIONS = {"mode": "330x200", "fps": 10, "duration": 1.2, "compositor": "soft", "threads": 1}

    def test_canvas_shows_the_last_frame(self):
        width, height = (int(side) for side in self.OPTIONS["mode"].split("x"))
        last = len(NATIVE.frame_hashes(**self.OPTIONS)) - 1
        page = self.open(None, (width, height))
        page.navigate(page_url("index.html", self.OPTIONS, "headless", "autostart", f"capture={last}"))
        hooks = page.wait_for_end(PAGE_TIMEOUT)
        self.assertEqual(hooks["exitCode"], 0, page.describe())
        frame = page.captured(last)
        # The fixture: red and blue differ somewhere, or a swap would pass.
        self.assertNotEqual(frame[0::3], frame[2::3])
        # Only the canvas in the picture (the fullscreen button lies over it).
        page.evaluate("document.querySelectorAll('body > :not(canvas)')"
                      ".forEach((element) => { element.style.visibility = 'hidden'; })")
        shot = page.call("Page.captureScreenshot",
                         {"format": "png", "clip": {"x": 0, "y": 0, "width": width, "height": height, "scale": 1}})
        folder = tempfile.mkdtemp(prefix="velmora-web-canvas-")
        self.addCleanup(shutil.rmtree, folder, True)
        shown, captured = os.path.join(folder, "shown.png"), os.path.join(folder, "captured.png")
        with open(shown, "wb") as file:
            file.write(base64.b64decode(shot["data"]))
        write_rgb_png(captured, width, height, frame)
        # (The tool refuses pictures of two sizes.)
        self.assertEqual(NATIVE.difference(shown, captured), (0, 0.0, 0.0),
                         f"the canvas against frame {last}: largest, mean difference, fraction off")


class HostTest(BrowserTest):
    """The single-threaded page runs from any static host; the threaded one,
    without the cross-origin isolation headers, says in one line what it needs."""

    def test_a_host_without_isolation_headers(self):
        options = {**MAIN_LOOP_RUN, "duration": 1}
        with PageServer(SITE, isolated=False) as plain:
            for page_name, exit_code in (("index.html", 0), ("threaded.html", 10)):
                with self.subTest(page_name):
                    page = self.open(plain.url(page_name) + "?" + "&".join(
                        [f"{k}={v}" for k, v in options.items()] + ["headless", "autostart"]))
                    hooks = page.wait_for_end(PAGE_TIMEOUT)
                    self.assertEqual(hooks["exitCode"], exit_code, page.describe())
                    if exit_code == 0:
                        self.assertEqual(hooks["framesShown"], len(NATIVE.frame_hashes(**options)))
                    else:
                        message = page.evaluate("document.getElementById('message').textContent").strip()
                        self.assertEqual(hooks["framesShown"], 0)
                        self.assertNotIn("\n", message)
                        self.assertIn("Cross-Origin-Embedder-Policy", message)


class KeysTest(BrowserTest):
    """Keys change the page's frames as they change the native program's."""

    # help, shadow, lighting, orbiting (held and released), perspective correction.
    SCRIPT = "6.4:h,6.6:s,6.8:l,7.0:left+,7.5:left-,7.6:up+,7.9:up-,8.1:t"

    def test_scripted_keys(self):
        fps = MAIN_LOOP_RUN["fps"]
        cases = [
            # name, keys and duration, frames at most (the run's own end)
            ("help, lighting, orbit", {"keys": self.SCRIPT, "duration": 8.5}, 10 * fps),
            # Escape at 6.6 s: the fade-out, then the end, long before 60 s.
            ("escape ends the run early", {"keys": "6.6:escape", "duration": 60}, 8 * fps),
        ]
        for name, keys, most_frames in cases:
            with self.subTest(name):
                options = {**MAIN_LOOP_RUN, **keys}
                hooks, page = self.run_page("index.html", options, "headless", "autostart", "hash")
                self.assertEqual(hooks["exitCode"], 0, page.describe())
                native = NATIVE.frame_hashes(**options)
                self.assertFramesEqual(hooks["frameHashes"], native)
                self.assertLessEqual(len(native), most_frames)
                # The keys did something, so the match above means something.
                unscripted = NATIVE.frame_hashes(**{**options, "keys": ""})
                self.assertLess(first_difference(native, unscripted), len(native) - fps)

    def test_real_key_events(self):
        """Key events through the browser's input land at some poll of the virtual
        clock; the frames must be the native ones with the same keys scripted at
        those polls, and Escape must end the run."""
        fps = MAIN_LOOP_RUN["fps"]
        options = {**MAIN_LOOP_RUN, "duration": 120}
        page = self.open(page_url("index.html", options, "headless", "autostart", "hash"))
        page.wait_for(f"window.velmora && velmora.framesShown >= {int(MAIN_LOOP_START * fps)}", PAGE_TIMEOUT)
        events = [("h", "press"), ("l", "press"), ("left", "keyDown"), ("left", "keyUp"), ("escape", "press")]
        for key, kind in events:
            shown = page.evaluate("velmora.framesShown")
            page.wait_for(f"velmora.framesShown >= {shown + 6}", PAGE_TIMEOUT)
            if kind == "press":
                page.press(key)
            else:
                page.key(kind, key)
        hooks = page.wait_for_end(PAGE_TIMEOUT)
        self.assertEqual(hooks["exitCode"], 0, page.describe())
        shown = hooks["frameHashes"]

        # Which poll each event reached: the first frame where the page leaves
        # the native run with the events before it scripted, turned into a
        # script time (one poll a frame in the main loop), tried with its
        # neighbours since a key may show one frame after its poll.
        # The native runs that only look for where frames part end soon after
        # the page's run did, instead of at its 120 s.
        probe = {**options, "duration": len(shown) // fps + 2}
        calibration_time = 7.0
        calibration = NATIVE.frame_hashes(**probe, keys=f"{calibration_time}:l")
        without = NATIVE.frame_hashes(**probe, keys="")
        polls_ahead = round(calibration_time * fps) - first_difference(calibration, without)
        script = []
        for key, kind in events:
            item = {"press": key, "keyDown": key + "+", "keyUp": key + "-"}[kind]
            diverges = first_difference(shown, NATIVE.frame_hashes(**probe, keys=",".join(script)))
            self.assertIsNotNone(diverges, f"the page's frames show no effect of {key} {kind}")
            for step in (0, -1, 1, -2, 2):
                candidate = script + [f"{(diverges + polls_ahead + step) / fps:.2f}:{item}"]
                later = first_difference(shown, NATIVE.frame_hashes(**probe, keys=",".join(candidate)))
                if later is None or later > diverges:
                    script = candidate
                    break
            else:
                self.fail(f"no poll near frame {diverges} gives the page's frames after {key} {kind}")
        native = NATIVE.frame_hashes(**options, keys=",".join(script))
        self.assertFramesEqual(shown, native, f"keys {','.join(script)}: ")


class BadOptionTest(BrowserTest):
    """A bad query option shows the command line's one line and the run does not start."""

    def test_bad_options(self):
        cases = [
            ({"mode": "10x10"}, ["--mode", "10x10"]),
            ({"fps": 0}, ["--fps", "0"]),
            ({"keys": "1.0:q"}, ["--keys", "1.0:q"]),
            ({"bogus": 1}, ["--bogus"]),
        ]
        for query, arguments in cases:
            with self.subTest(arguments=" ".join(arguments)):
                code, line = NATIVE.message(["--headless", *arguments])
                self.assertEqual(code, 10)
                self.check_refused(query, line)

    def test_options_the_page_cannot_take(self):
        for name, value in (("record", "frames"), ("list-modes", 1), ("data", "/tmp")):
            with self.subTest(option=name):
                self.check_refused({name: value}, None, mentions=name)

    def check_refused(self, query, expected_line, mentions=None):
        hooks, page = self.run_page("index.html", {**query}, "autostart")
        message = page.evaluate("(document.getElementById('message') || {}).textContent || ''").strip()
        self.assertEqual(hooks["exitCode"], 10, page.describe())
        self.assertEqual(hooks["framesShown"], 0, "the run started")
        self.assertNotIn("\n", message)
        if expected_line is not None:
            self.assertEqual(message, expected_line)
        else:
            self.assertIn(mentions, message)
        self.assertIn(message, hooks["lines"])


class SoundTest(BrowserTest):
    """Sound starts with the start gesture, and each bounce plays a sound."""

    def test_click_starts_audio_and_bounces_play(self):
        fps, seconds = 20, 10
        page = self.open(page_url("index.html", {"mode": "320x200", "fps": fps, "duration": seconds}, "headless"))
        page.wait_for("!!(window.velmora && document.getElementById('start'))", 60)
        time.sleep(0.5)
        before = page.velmora()
        self.assertFalse(before["started"], "the run started without a gesture")
        self.assertEqual(before["framesShown"], 0)
        self.assertNotEqual(before["audioState"], "running")

        page.click("start")
        page.wait_for("velmora.started", 30)
        page.wait_for("velmora.audioState === 'running'", 30)

        native = NATIVE.bounces(fps, seconds)
        readings = []
        while True:
            frames, bounces, code = page.evaluate("[velmora.framesShown, velmora.bounces, velmora.exitCode]")
            if code is not None:
                break
            readings.append((frames, bounces))
            time.sleep(0.05)
        hooks = page.velmora()
        self.assertEqual(hooks["exitCode"], 0, page.describe())
        self.assertEqual(hooks["framesShown"], len(native))
        # A reading falls between two frames: the count by the last one shown,
        # or already the next one's.
        for frames, bounces in readings:
            if frames == 0:
                continue
            low, high = native[max(frames - 2, 0)], native[min(frames, len(native) - 1)]
            self.assertTrue(low <= bounces <= high, f"{bounces} bounces after {frames} frames, natively {low} to {high}")
        self.assertGreater(native[-1], 2)
        self.assertEqual(hooks["bounces"], native[-1])


class WebGlTest(BrowserTest):
    """gl on WebGL 2 (SwiftShader) draws the frames of soft within the gl
    compositor's tolerance for a recorded demo run: largest channel difference
    64, mean 0.4, 0.005 of the pixels more than 2 levels off (on a renderer
    that snaps coarser than the reference, any largest difference)."""

    gpu = True
    TOLERANCE = (64, 0.4, 0.005)
    # A rasteriser that snaps vertices to fewer than the reference's 8 bits of
    # a pixel (SwiftShader: 4, the least Vulkan allows) decides coverage for
    # every pixel centre within a 32nd of a pixel of an edge from positions
    # that far off: such a pixel takes the colour of the other side of the
    # edge, as far off as the two sides are, so any largest difference is
    # allowed there. Mean and fraction keep the gl limits. Measured on this
    # tree (Chromium 156, SwiftShader through ANGLE): the title within 1
    # level, main-loop frames 148 to 191, mean 0.015 to 0.018, fraction
    # 0.00011 to 0.00016 (30 to 40 single pixels on the room's and the ball's
    # edges); before the shader took the texel coordinates from the exact
    # vertices, 0.15 and 0.013 (texels one over along the floor's grout).
    COARSE_SNAPPING_TOLERANCE = (255, 0.4, 0.005)
    SIZE = (640, 400)
    FPS = 25
    # The title, then the main loop (the room, the ball, the light and the
    # shadow) at these seconds of the virtual clock.
    SECONDS = (2.0, 6.6, 7.4, 8.2, 9.0, 10.0, 11.0, 12.0)

    def setUp(self):
        # The run and its readings are the fixture, so that a page that fails
        # to run fails here and not in the comparison below.
        width, height = self.SIZE
        options = {"mode": f"{width}x{height}", "fps": self.FPS, "duration": 14}
        native_folder = tempfile.mkdtemp(prefix="velmora-web-gl-")
        self.addCleanup(shutil.rmtree, native_folder, True)
        NATIVE.record(native_folder, **options, compositor="soft")

        # The page keeps the exact bytes of these frames as gl read them back,
        # the same moments of the virtual clock as the recording's frames of
        # the same index, whatever the canvas shows when the test looks.
        frames = [round(seconds * self.FPS) for seconds in self.SECONDS]
        capture = "capture=" + ",".join(str(frame) for frame in frames)
        page = self.open(page_url("index.html", {**options, "compositor": "gl"}, "headless", "autostart",
                                  capture), self.SIZE)
        hooks = page.wait_for_end(PAGE_TIMEOUT)
        # gl refused the way the command line refuses it is a skip; any other
        # early end is a failure.
        refusals = [line for line in hooks["lines"] if line.startswith("ERROR: The gl compositor cannot be used")]
        if hooks["exitCode"] == 10 and refusals:
            self.skipTest("the page reports gl unavailable: " + refusals[-1])
        self.assertEqual(hooks["exitCode"], 0, page.describe())
        self.assertEqual(sorted(int(key) for key in hooks["captures"]), frames)
        # The renderer's sub-pixel precision, which the tolerance depends on.
        self.subpixel_bits = page.evaluate(
            "(gl => gl.getParameter(gl.SUBPIXEL_BITS))(document.createElement('canvas').getContext('webgl2'))")

        self.measured = {}
        for frame in frames:
            path = os.path.join(native_folder, f"page-{frame:05d}.png")
            write_rgb_png(path, width, height, page.captured(frame))
            self.measured[frame] = NATIVE.difference(path, os.path.join(native_folder, f"frame-{frame:05d}.png"))
        # The title pictures alone (no triangles' edges) are within one level.
        for frame, measured in self.measured.items():
            if frame < 3 * self.FPS:
                self.assertLessEqual(measured[0], 1, f"the title, frame {frame}: {measured}")

    def test_gl_within_tolerance_of_soft(self):
        tolerance = self.TOLERANCE if self.subpixel_bits >= 8 else self.COARSE_SNAPPING_TOLERANCE
        for frame, measured in sorted(self.measured.items()):
            for value, limit in zip(measured, tolerance):
                self.assertLessEqual(value, limit, f"frame {frame}: largest, mean, fraction {measured}; "
                                                   f"all read: {self.measured}")


if __name__ == "__main__":
    unittest.main()
