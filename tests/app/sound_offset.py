"""Prints how many samples later the decoded sound of a video file starts than
the recorded WAV: the lag of the best match around the first loud sample.

    python3 sound_offset.py sound.wav decoded.raw   (raw: 48 kHz stereo s16le)

The WAV is read with Python's own wave module, which refuses anything but
integer PCM with a plain format chunk.
"""

import struct
import sys
import wave

LOUD = 1000  # of 32767
SEARCH = 480  # ±10 ms at 48 kHz
WINDOW = 2400  # 50 ms compared at each lag


def mono(data):
    samples = struct.unpack("<%dh" % (len(data) // 2), data)
    return [samples[i] + samples[i + 1] for i in range(0, len(samples) - 1, 2)]


def main():
    with wave.open(sys.argv[1]) as recorded:
        if (recorded.getsampwidth(), recorded.getnchannels(), recorded.getframerate()) != (2, 2, 48000):
            sys.exit("the WAV is not 16-bit 48 kHz stereo")
        reference = mono(recorded.readframes(recorded.getnframes()))
    with open(sys.argv[2], "rb") as raw:
        decoded = mono(raw.read())
    onset = next((i for i, v in enumerate(reference) if abs(v) > LOUD), None)
    if onset is None or onset < SEARCH or onset + SEARCH + WINDOW > len(decoded):
        sys.exit("no loud sound to compare")
    start = onset - SEARCH // 2
    window = reference[start:start + WINDOW]
    best = max(range(-SEARCH, SEARCH + 1),
               key=lambda lag: sum(a * b for a, b in zip(window, decoded[start + lag:start + lag + WINDOW])))
    print(best)


main()
