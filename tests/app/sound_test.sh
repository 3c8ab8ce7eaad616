#!/usr/bin/env bash
# Sound end to end: OpenAL Soft's wave writer records what the program mixes, and
# it holds the bounces; without any device the program says so and runs silent.
. "$(dirname "$0")/test_lib.sh"

cat >"$SCRATCH/alsoft.conf" <<CONF
[general]
drivers=wave
[wave]
file=$SCRATCH/out.wav
CONF
# Long enough in real time for the mixer to write the first bounces: the ball
# first strikes the floor about 0.6 s into the main loop.
ALSOFT_CONF="$SCRATCH/alsoft.conf" "$VELMORA" --headless --mode 320x200 --fps 20 --duration 14 >"$SCRATCH/wave.out" 2>&1
expect_rc $? 0 "a run with the wave writer"
if grep -q "silence" "$SCRATCH/wave.out"; then fail "the run had no sound:"; cat "$SCRATCH/wave.out"; fi
if [ -s "$SCRATCH/out.wav" ]; then
  peak=$(sox "$SCRATCH/out.wav" -n stat 2>&1 | awk '/Maximum amplitude/ {print $3}')
  if awk "BEGIN {exit !($peak > 0.01)}"; then pass "the mix holds sound (peak $peak)"; else fail "the mix is silent (peak $peak)"; fi
else
  fail "no wave file was written"
fi

ALSOFT_DRIVERS=none-such "$VELMORA" --headless --mode 320x200 --fps 20 --duration 7 >"$SCRATCH/silent.out" 2>&1
expect_rc $? 0 "a run without an audio device"
expect_line "$SCRATCH/silent.out" "Could not set up audio. Will have to live in silence..."
expect_line "$SCRATCH/silent.out" "Demo finished. I hope that you enjoyed it."
finish
