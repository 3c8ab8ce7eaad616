"""Headless Chromium driven through the DevTools protocol, and the page server.

    with PageServer(site) as server, Browser() as browser:
        page = browser.open(server.url("index.html?autostart"))
        page.wait_for("window.velmora && velmora.exitCode !== null", timeout=60)

Chromium is Debian's (`chromium` on PATH, or the program named by
VELMORA_CHROMIUM), started with a new profile in a temporary folder and the
flags that keep it off the network; the protocol runs over Debian's
python3-websockets on an event loop of its own thread, so the tests read as
plain calls.
"""

import asyncio
import base64
import itertools
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import websockets

HERE = os.path.dirname(os.path.abspath(__file__))
SERVE_PY = os.path.join(HERE, "..", "..", "web", "serve.py")

# Off the network and quiet: this machine refuses every connection that is not
# local, and each refusal is noise (or a wait) otherwise.
BASE_FLAGS = [
    "--headless",
    "--disable-quic",
    "--no-first-run",
    "--no-default-browser-check",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--disable-extensions",
    "--mute-audio",
    "--remote-debugging-port=0",
]
# The pages' software runs need no GPU; WebGL runs on the software GPU
# (SwiftShader through ANGLE).
NO_GPU_FLAGS = ["--disable-gpu"]
SOFTWARE_GPU_FLAGS = ["--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--ignore-gpu-blocklist"]


class SetupError(Exception):
    """Something the tests need is missing (the browser, the site)."""


def find_chromium():
    named = os.environ.get("VELMORA_CHROMIUM")
    if named:
        path = shutil.which(named)
        if not path:
            raise SetupError(f"VELMORA_CHROMIUM={named}: no such program")
        return path
    path = shutil.which("chromium")
    if not path:
        raise SetupError("chromium is not on PATH (Debian: apt-get install chromium; or set VELMORA_CHROMIUM)")
    return path


class PageServer:
    """web/serve.py on a free port of 127.0.0.1, for the life of a `with`; with
    isolated=False Python's plain static server instead, as a host without the
    cross-origin isolation headers serves the site."""

    def __init__(self, root, isolated=True):
        self.root = root
        self.isolated = isolated
        self.process = None
        self.base = None

    def __enter__(self):
        if self.isolated:
            command = [sys.executable, SERVE_PY, "--root", self.root, "--port", "0", "--quiet"]
            address = re.compile(r"^serving (http://127\.0\.0\.1:\d+/)$")
        else:
            command = [sys.executable, "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                       self.root, "0"]
            address = re.compile(r"^Serving HTTP on 127\.0\.0\.1 port \d+ \((http://127\.0\.0\.1:\d+/)\)")
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.process.stdout.readline().strip()
        match = address.match(line)
        if not match:
            self.process.kill()
            self.process.wait()
            raise SetupError(f"{' '.join(command)} did not start: {line}")
        self.base = match.group(1)
        return self

    def url(self, path):
        return self.base + path

    def __exit__(self, *exc):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()


class ProtocolError(Exception):
    pass


class Browser:
    """One Chromium process and its DevTools connection."""

    def __init__(self, gpu=False, window=(1280, 800)):
        self.gpu = gpu
        self.window = window
        self.process = None
        self.profile = None
        self._loop = asyncio.new_event_loop()
        self._thread = threading.Thread(target=self._loop.run_forever, daemon=True)
        self._socket = None
        self._ids = itertools.count(1)
        self._replies = {}
        self._events = []
        self._event_added = threading.Condition()

    # --- life -------------------------------------------------------------

    def __enter__(self):
        chromium = find_chromium()
        self.profile = tempfile.mkdtemp(prefix="velmora-chromium-")
        flags = BASE_FLAGS + (SOFTWARE_GPU_FLAGS if self.gpu else NO_GPU_FLAGS)
        flags += [f"--user-data-dir={self.profile}", f"--window-size={self.window[0]},{self.window[1]}"]
        # Chromium's sandbox cannot start as root; users are not root.
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            flags.append("--no-sandbox")
        self._log = open(os.path.join(self.profile, "chromium.log"), "w")
        self.process = subprocess.Popen([chromium, *flags, "about:blank"], stdout=self._log,
                                        stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        try:
            address = self._wait_for_devtools_address()
            self._thread.start()
            self._run(self._connect(address), 20)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _wait_for_devtools_address(self, timeout=30):
        # Chromium writes the port it chose and the browser's path into this file.
        active_port = os.path.join(self.profile, "DevToolsActivePort")
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise SetupError(f"chromium exited with {self.process.returncode}: {self.log_tail()}")
            try:
                with open(active_port) as file:
                    lines = file.read().split("\n")
                if len(lines) >= 2 and lines[1]:
                    return f"ws://127.0.0.1:{lines[0]}{lines[1]}"
            except FileNotFoundError:
                pass
            time.sleep(0.05)
        raise SetupError(f"chromium did not open its DevTools port within {timeout} s: {self.log_tail()}")

    def log_tail(self, lines=20):
        try:
            with open(os.path.join(self.profile, "chromium.log"), errors="replace") as file:
                return "\n".join(file.read().splitlines()[-lines:])
        except OSError:
            return ""

    def __exit__(self, *exc):
        if self._socket is not None and self._thread.is_alive():
            try:
                self._run(self._socket.close(), 5)
            except Exception:
                pass
        if self._thread.is_alive():
            self._loop.call_soon_threadsafe(self._loop.stop)
            self._thread.join(5)
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.profile:
            self._log.close()
            shutil.rmtree(self.profile, ignore_errors=True)

    # --- protocol ---------------------------------------------------------

    def _run(self, coroutine, timeout):
        return asyncio.run_coroutine_threadsafe(coroutine, self._loop).result(timeout)

    async def _connect(self, address):
        self._socket = await websockets.connect(address, max_size=None, ping_interval=None)
        self._loop.create_task(self._read())

    async def _read(self):
        try:
            async for text in self._socket:
                message = json.loads(text)
                if "id" in message:
                    future = self._replies.pop(message["id"], None)
                    if future and not future.done():
                        future.set_result(message)
                else:
                    with self._event_added:
                        self._events.append(message)
                        self._event_added.notify_all()
        except websockets.ConnectionClosed:
            pass
        for future in self._replies.values():
            if not future.done():
                future.set_exception(ProtocolError("the DevTools connection closed"))

    async def _send(self, method, params, session):
        message_id = next(self._ids)
        future = self._loop.create_future()
        self._replies[message_id] = future
        message = {"id": message_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        await self._socket.send(json.dumps(message))
        return await future

    def call(self, method, params=None, session=None, timeout=60):
        reply = self._run(self._send(method, params, session), timeout)
        if "error" in reply:
            raise ProtocolError(f"{method}: {reply['error'].get('message')}")
        return reply.get("result", {})

    def events(self, method, session=None):
        with self._event_added:
            return [e.get("params", {}) for e in self._events
                    if e.get("method") == method and (session is None or e.get("sessionId") == session)]

    # --- pages ------------------------------------------------------------

    def open(self, url, size=None):
        """A new tab showing `url` (None: nothing yet, see Page.navigate); `size`
        (w, h) fixes its viewport in CSS pixels, scale 1."""
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        page = Page(self, target, session)
        page.call("Runtime.enable")
        page.call("Page.enable")
        if size:
            page.call("Emulation.setDeviceMetricsOverride",
                      {"width": size[0], "height": size[1], "deviceScaleFactor": 1, "mobile": False})
        if url:
            page.navigate(url)
        return page


class PageError(AssertionError):
    pass


class Page:
    def __init__(self, browser, target, session):
        self.browser = browser
        self.target = target
        self.session = session

    def call(self, method, params=None, timeout=60):
        return self.browser.call(method, params, self.session, timeout)

    def navigate(self, url):
        reply = self.call("Page.navigate", {"url": url})
        if reply.get("errorText"):
            raise PageError(f"{url}: {reply['errorText']}")

    def evaluate(self, expression, timeout=60):
        """The value of a JavaScript expression (promises awaited), as JSON."""
        reply = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                               "awaitPromise": True}, timeout)
        if "exceptionDetails" in reply:
            details = reply["exceptionDetails"]
            text = details.get("exception", {}).get("description") or details.get("text")
            raise PageError(f"{expression}: {text}")
        return reply["result"].get("value")

    def wait_for(self, expression, timeout, interval=0.05):
        """Polls `expression` until it is truthy and returns its value; an
        exception the page did not catch ends the wait at once."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.evaluate(expression)
            if value:
                return value
            if self.browser.events("Runtime.exceptionThrown", self.session):
                raise PageError(f"the page threw while waiting for {expression}\n{self.describe()}")
            if time.monotonic() > deadline:
                raise PageError(f"not within {timeout} s: {expression}\n{self.describe()}")
            time.sleep(interval)

    def velmora(self):
        """The page's test hooks as one snapshot (hashes and captured frames
        left out: velmora.captures lists the indices captured so far)."""
        return self.evaluate(
            "window.velmora ? Object.fromEntries(Object.entries(window.velmora)"
            ".filter(([k, v]) => k !== 'frameHashes' && typeof v !== 'function')"
            ".map(([k, v]) => k === 'captures' ? [k, Object.keys(v)] : [k, v])) : null")

    def wait_for_end(self, timeout):
        """Waits for the run to end; returns the hooks with the frame hashes
        (captured frames as in velmora(): read each with captured())."""
        self.wait_for("window.velmora && window.velmora.exitCode !== null", timeout)
        return self.evaluate("({...window.velmora, captures: Object.keys(window.velmora.captures)})")

    def captured(self, index):
        """The R, G, B bytes the page kept of frame `index` (?capture), or None."""
        text = self.evaluate(f"window.velmora.captures[{int(index)}] || null")
        return base64.b64decode(text) if text is not None else None

    def console(self):
        lines = []
        for event in self.browser.events("Runtime.consoleAPICalled", self.session):
            lines.append(" ".join(str(a.get("value", a.get("description", ""))) for a in event.get("args", [])))
        for event in self.browser.events("Runtime.exceptionThrown", self.session):
            details = event.get("exceptionDetails", {})
            lines.append("exception: " + (details.get("exception", {}).get("description") or details.get("text", "")))
        return lines

    def describe(self):
        """What a failure message shows of the page: its hooks and the console's end."""
        try:
            hooks = self.velmora()
        except Exception as error:
            hooks = f"(unreadable: {error})"
        console = "\n  ".join(self.console()[-15:])
        return f"velmora: {hooks}\nconsole:\n  {console}"

    # --- input ------------------------------------------------------------

    def key(self, kind, key):
        """A real key event (`kind` keyDown or keyUp) of one of KEYS' names."""
        code, key_name, key_code, text = KEYS[key]
        params = {"type": kind, "key": key_name, "code": code, "windowsVirtualKeyCode": key_code,
                  "nativeVirtualKeyCode": key_code}
        if kind == "keyDown" and text:
            params["text"] = text
            params["unmodifiedText"] = text
        self.call("Input.dispatchKeyEvent", params)

    def press(self, key):
        self.key("keyDown", key)
        self.key("keyUp", key)

    def click(self, element_id):
        """A real mouse click at the middle of the element with that id."""
        box = self.evaluate(
            f"(() => {{ const r = document.getElementById({json.dumps(element_id)}).getBoundingClientRect();"
            " return [r.left + r.width / 2, r.top + r.height / 2]; })()")
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent",
                      {"type": kind, "x": box[0], "y": box[1], "button": "left", "clickCount": 1})


# DevTools key events: DOM code, DOM key, Windows key code, text typed.
KEYS = {
    "h": ("KeyH", "h", 72, "h"),
    "l": ("KeyL", "l", 76, "l"),
    "s": ("KeyS", "s", 83, "s"),
    "t": ("KeyT", "t", 84, "t"),
    "escape": ("Escape", "Escape", 27, ""),
    "left": ("ArrowLeft", "ArrowLeft", 37, ""),
    "right": ("ArrowRight", "ArrowRight", 39, ""),
    "up": ("ArrowUp", "ArrowUp", 38, ""),
    "down": ("ArrowDown", "ArrowDown", 40, ""),
}
