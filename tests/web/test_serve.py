"""web/serve.py as the pages and their users meet it: the isolation headers and
MIME types on every file the site holds, nothing from outside its root, one
line and exit code 1 when it cannot serve, a clean end on SIGTERM."""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import unittest
import urllib.error
import urllib.request

from browser import SERVE_PY, PageServer


def get(url):
    try:
        with urllib.request.urlopen(url, timeout=10) as reply:
            return reply.status, reply.headers, reply.read()
    except urllib.error.HTTPError as error:
        return error.code, error.headers, error.read()


class ServeTest(unittest.TestCase):
    FILES = {
        # name: (content, the type the browser needs)
        "index.html": (b"<!doctype html>", "text/html"),
        "velmora.js": (b"var a;", "text/javascript"),
        "velmora.wasm": (b"\0asm\1\0\0\0", "application/wasm"),
        "velmora.data": (b"\1\2\3", "application/octet-stream"),
        "velmora.worker.js": (b"var b;", "text/javascript"),
        "sub/picture.png": (b"\x89PNG", "image/png"),
    }

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="velmora-serve-")
        cls.root = os.path.join(cls.folder, "site")
        for name, (content, _) in cls.FILES.items():
            os.makedirs(os.path.dirname(os.path.join(cls.root, name)), exist_ok=True)
            with open(os.path.join(cls.root, name), "wb") as file:
                file.write(content)
        with open(os.path.join(cls.folder, "secret.txt"), "w") as file:
            file.write("outside the root")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_every_file_with_its_type_and_the_isolation_headers(self):
        with PageServer(self.root) as server:
            for name, (content, mime_type) in self.FILES.items():
                with self.subTest(name):
                    status, headers, body = get(server.url(name))
                    self.assertEqual(status, 200)
                    self.assertEqual(body, content)
                    self.assertEqual(headers.get_content_type(), mime_type)
                    self.assertEqual(headers["Cross-Origin-Opener-Policy"], "same-origin")
                    self.assertEqual(headers["Cross-Origin-Embedder-Policy"], "require-corp")

    def test_nothing_outside_the_root(self):
        with PageServer(self.root) as server:
            for path in ("missing.html", "../secret.txt", "%2e%2e/secret.txt", "sub/../../secret.txt"):
                with self.subTest(path):
                    status, headers, body = get(server.url(path))
                    self.assertEqual(status, 404)
                    self.assertNotIn(b"outside the root", body)
                    # Errors are isolated too: a page may fetch and fail.
                    self.assertEqual(headers["Cross-Origin-Embedder-Policy"], "require-corp")

    def start(self, *arguments):
        return subprocess.Popen([sys.executable, SERVE_PY, *arguments], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)

    def test_sigterm_ends_it_cleanly(self):
        process = self.start("--root", self.root, "--port", "0", "--quiet")
        line = process.stdout.readline()
        self.assertRegex(line, r"^serving http://127\.0\.0\.1:\d+/\n$")
        process.send_signal(signal.SIGTERM)
        out, err = process.communicate(timeout=10)
        self.assertEqual(process.returncode, 0)
        self.assertEqual(err, "")

    def test_cannot_serve(self):
        taken = socket.socket()
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        self.addCleanup(taken.close)
        port = str(taken.getsockname()[1])
        cases = [
            ("a port in use", ["--root", self.root, "--port", port], f"cannot listen on 127.0.0.1:{port}"),
            ("a root that is not there", ["--root", os.path.join(self.folder, "none"), "--port", "0"],
             "not a folder"),
            ("a root that is a file", ["--root", os.path.join(self.folder, "secret.txt"), "--port", "0"],
             "not a folder"),
        ]
        for name, arguments, message in cases:
            with self.subTest(name):
                process = self.start(*arguments)
                out, err = process.communicate(timeout=10)
                self.assertEqual(process.returncode, 1)
                self.assertEqual(out, "")
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertIn(message, err)


if __name__ == "__main__":
    unittest.main()
