#!/usr/bin/env python3
"""The web page's speed against the native program, measured in one run.

    /usr/bin/python3 tests/web/bench_web.py --build build --site build-web/site

For each thread count, rounds of `velmora --bench` natively and `?bench` in
the threaded page in headless Chromium alternate (native, page, native, page
…), and the medians of their BENCH lines' fps are compared. Then the sizes a
visitor downloads (the .wasm files gzipped, the .data file) and the time from
navigation to the first shown frame of each page (a fresh profile, the site
on loopback). A benchmark, not a test: it prints figures and asserts nothing.
"""

import argparse
import gzip
import os
import re
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser import Browser, PageServer  # noqa: E402


def bench_fields(line):
    return dict(re.findall(r"(\w+)=(\S+)", line or ""))


def native_bench(program, mode, threads, frames):
    run = subprocess.run([program, "--bench", "--mode", mode, "--threads", str(threads), "--frames",
                          str(frames), "--compositor", "soft"], capture_output=True, text=True, check=True)
    line = next(l for l in run.stdout.splitlines() if l.startswith("BENCH "))
    return line


def page_bench(server, page_name, mode, threads, frames, timeout=600):
    # A browser of its own each time: no state carried between rounds.
    with Browser() as browser:
        page = browser.open(server.url(f"{page_name}?bench&autostart&mode={mode}&threads={threads}"
                                       f"&frames={frames}&compositor=soft"))
        page.wait_for("window.velmora && (velmora.bench || velmora.exitCode !== null)", timeout)
        hooks = page.velmora()
        if not hooks.get("bench"):
            raise RuntimeError(f"{page_name}: no BENCH line\n{page.describe()}")
        return hooks["bench"]


def first_frame_ms(server, page_name, timeout=120):
    with Browser() as browser:
        page = browser.open(server.url(f"{page_name}?autostart&mode=1280x720"))
        # The page's own note of the time (since navigation) of its first frame;
        # else the time the count is seen, read inside the page.
        return page.wait_for("window.velmora && velmora.framesShown >= 1 &&"
                             " (velmora.firstFrameTime || performance.now())", timeout, interval=0.005)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build", help="the native build folder (default build)")
    parser.add_argument("--site", default="build-web/site", help="the web site (default build-web/site)")
    parser.add_argument("--mode", default="1280x720")
    parser.add_argument("--frames", type=int, default=300, help="frames per BENCH run (default 300)")
    parser.add_argument("--rounds", type=int, default=3, help="alternating rounds per side (default 3)")
    parser.add_argument("--threads", default="1,4", help="thread counts (default 1,4)")
    parser.add_argument("--page", default="threaded.html", help="the page benchmarked (default threaded.html)")
    arguments = parser.parse_args()
    program = os.path.join(arguments.build, "velmora")

    rows = []
    with PageServer(arguments.site) as server:
        for threads in [int(t) for t in arguments.threads.split(",")]:
            native, web = [], []
            for round_number in range(arguments.rounds):
                native_line = native_bench(program, arguments.mode, threads, arguments.frames)
                web_line = page_bench(server, arguments.page, arguments.mode, threads, arguments.frames)
                print(f"threads {threads} round {round_number + 1}\n  native {native_line}\n  web    {web_line}",
                      flush=True)
                native.append(bench_fields(native_line))
                web.append(bench_fields(web_line))
            rows.append((threads, native, web))

        first_frames = {name: first_frame_ms(server, name) for name in ("index.html", "threaded.html")
                        if os.path.exists(os.path.join(arguments.site, name))}

    def median(runs, field):
        return statistics.median(float(run[field]) for run in runs)

    print(f"\n{arguments.mode} soft, {arguments.frames} frames, medians of {arguments.rounds} alternating rounds")
    print("| threads | native fps (composite ms) | web fps (composite ms) | web / native |")
    print("|---:|---:|---:|---:|")
    for threads, native, web in rows:
        native_fps, web_fps = median(native, "fps"), median(web, "fps")
        print(f"| {threads} | {native_fps:.1f} ({median(native, 'composite_ms'):.1f}) | "
              f"{web_fps:.1f} ({median(web, 'composite_ms'):.1f}) | {web_fps / native_fps:.2f} |")

    print()
    for name in sorted(os.listdir(arguments.site)):
        path = os.path.join(arguments.site, name)
        if name.endswith(".wasm"):
            with open(path, "rb") as file:
                packed = len(gzip.compress(file.read(), compresslevel=9))
            print(f"{name}: {os.path.getsize(path)} bytes, {packed} gzipped (level 9)")
        elif name.endswith(".data"):
            print(f"{name}: {os.path.getsize(path)} bytes")
    for name, milliseconds in first_frames.items():
        print(f"{name}: first frame {milliseconds:.0f} ms after navigation (autostart, 1280x720, loopback)")


if __name__ == "__main__":
    main()
