"""The native program's side of the web tests: its recorded frames as hashes,
its bounce counts and its messages, from the native build folder.

    native = Native("build")
    hashes = native.frame_hashes(mode="640x400", fps=50, duration=4, compositor="soft", threads=4)
"""

import glob
import os
import struct
import shutil
import subprocess
import tempfile
import zlib


class Native:
    def __init__(self, build_dir):
        self.program = os.path.join(build_dir, "velmora")
        self.tool = os.path.join(build_dir, "tests", "web", "web_test_tool")
        for path in (self.program, self.tool):
            if not os.access(path, os.X_OK):
                raise FileNotFoundError(f"{path} is missing: build the native tree first (./build.sh test)")
        self._recordings = {}
        self._bounces = {}

    def record(self, folder, **options):
        """`velmora --headless --record FOLDER` with these options (keyword = option
        name, '_' for '-'; an empty value leaves the option out)."""
        arguments = [self.program, "--headless", "--record", folder]
        for name, value in sorted(options.items()):
            if value != "":
                arguments += [f"--{name.replace('_', '-')}", str(value)]
        run = subprocess.run(arguments, capture_output=True, text=True, timeout=600)
        if run.returncode != 0:
            raise RuntimeError(f"{' '.join(arguments)}: exit code {run.returncode}\n{run.stdout}{run.stderr}")

    def frame_hashes(self, **options):
        """The hashes of the recorded frames of a headless run with these options,
        in order; cached per options."""
        key = tuple(sorted((name, str(value)) for name, value in options.items() if value != ""))
        if key not in self._recordings:
            folder = tempfile.mkdtemp(prefix="velmora-web-native-")
            try:
                self.record(folder, **options)
                self._recordings[key] = self.hash_pictures(sorted(glob.glob(os.path.join(folder, "frame-*.png"))))
            finally:
                shutil.rmtree(folder, ignore_errors=True)
        return self._recordings[key]

    def hash_pictures(self, paths):
        hashes = []
        for start in range(0, len(paths), 500):  # within any command line's length
            run = subprocess.run([self.tool, "hash", *paths[start:start + 500]], capture_output=True,
                                 text=True, check=True)
            hashes += run.stdout.split()
        return hashes

    def difference(self, picture_a, picture_b):
        """(largest, mean channel difference, fraction of pixels more than 2 levels off)."""
        run = subprocess.run([self.tool, "difference", picture_a, picture_b], capture_output=True,
                             text=True, check=True)
        largest, mean, fraction = run.stdout.split()
        return int(largest), float(mean), float(fraction)

    def bounces(self, fps, seconds):
        """The bounce count by each shown frame of a headless run."""
        key = (fps, seconds)
        if key not in self._bounces:
            run = subprocess.run([self.tool, "bounces", str(fps), str(seconds)], capture_output=True,
                                 text=True, check=True, timeout=600)
            self._bounces[key] = [int(line.split()[1]) for line in run.stdout.splitlines()
                                  if line.startswith("bounces ")]
        return self._bounces[key]

    def message(self, arguments):
        """(exit code, first output line) of the program given these arguments;
        a BENCH line, when there is one, stands for the output."""
        run = subprocess.run([self.program, *arguments], capture_output=True, text=True, timeout=60)
        lines = (run.stdout + run.stderr).splitlines()
        bench = [line for line in lines if line.startswith("BENCH ")]
        return run.returncode, (bench or lines or [""])[0]


def first_difference(a, b):
    """The first index where the lists differ (or the shorter length), None if equal."""
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return None if len(a) == len(b) else min(len(a), len(b))


def write_rgb_png(path, width, height, rgb):
    """An 8-bit RGB PNG of width × height pixels from their R, G, B bytes, rows
    top to bottom (a page's captured frame), for the tool to read."""
    if len(rgb) != width * height * 3:
        raise ValueError(f"{len(rgb)} bytes for {width}x{height} RGB pixels")

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    stride = width * 3
    rows = b"".join(b"\0" + rgb[y * stride:(y + 1) * stride] for y in range(height))
    with open(path, "wb") as file:
        file.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                   + chunk(b"IDAT", zlib.compress(rows, 1)) + chunk(b"IEND", b""))

