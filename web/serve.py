#!/usr/bin/env python3
"""Serves a folder of static files on 127.0.0.1 for the web pages.

    web/serve.py --root build-web/site --port 8642

Every reply carries the cross-origin isolation headers that the threaded page
needs for SharedArrayBuffer (Cross-Origin-Opener-Policy: same-origin,
Cross-Origin-Embedder-Policy: require-corp) and the MIME types the browser
insists on for WebAssembly and scripts. Only the loopback address is bound:
this is a server for trying the page and for its tests, not for hosting.

Once it listens it prints one line, `serving http://127.0.0.1:PORT/` (with
`--port 0` the port the system chose), and it ends cleanly, exit code 0, on
SIGTERM or SIGINT. A root that is not a folder or a port it cannot listen on
is one line on standard error and exit code 1.
"""

import argparse
import functools
import http.server
import os
import signal
import sys
import threading

HOST = "127.0.0.1"

# Types the pages' files need; anything else falls back to the standard table.
MIME_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".mjs": "text/javascript; charset=utf-8",
    ".wasm": "application/wasm",
    ".data": "application/octet-stream",
    ".json": "application/json",
    ".css": "text/css; charset=utf-8",
    ".png": "image/png",
    ".svg": "image/svg+xml",
    ".ico": "image/x-icon",
}

ISOLATION_HEADERS = {
    "Cross-Origin-Opener-Policy": "same-origin",
    "Cross-Origin-Embedder-Policy": "require-corp",
    "Cross-Origin-Resource-Policy": "same-origin",
}


class PageRequestHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, **MIME_TYPES}
    quiet = False

    def end_headers(self):
        for name, value in ISOLATION_HEADERS.items():
            self.send_header(name, value)
        # A rebuilt page is picked up at the next load, not a cached one.
        self.send_header("Cache-Control", "no-cache")
        super().end_headers()

    def log_message(self, format, *args):
        if not self.quiet:
            super().log_message(format, *args)


class PageServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    # A restarted server takes its port back at once.
    allow_reuse_address = True


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description="Serve a folder on 127.0.0.1 with COOP/COEP headers.")
    parser.add_argument("--root", required=True, help="the folder to serve")
    parser.add_argument("--port", type=int, default=8642, help="the port (0: any free one); default 8642")
    parser.add_argument("--quiet", action="store_true", help="log no requests")
    arguments = parser.parse_args(argv)
    if not 0 <= arguments.port <= 65535:
        parser.error(f"--port {arguments.port}: not a port number (0 to 65535)")
    return arguments


def main(argv=None):
    arguments = parse_arguments(argv)
    root = os.path.abspath(arguments.root)
    if not os.path.isdir(root):
        print(f"serve.py: {arguments.root}: not a folder", file=sys.stderr)
        return 1

    handler = functools.partial(PageRequestHandler, directory=root)
    PageRequestHandler.quiet = arguments.quiet
    try:
        server = PageServer((HOST, arguments.port), handler)
    except OSError as error:
        print(f"serve.py: cannot listen on {HOST}:{arguments.port}: {error.strerror}", file=sys.stderr)
        return 1

    # serve_forever returns once shutdown() is called, which must come from
    # another thread than the one serving.
    def stop(signal_number, frame):
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    port = server.server_address[1]
    print(f"serving http://{HOST}:{port}/", flush=True)
    try:
        server.serve_forever()
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
