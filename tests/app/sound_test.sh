#!/usr/bin/env bash
# Sound end to end. A headless run mixes through OpenAL Soft's loopback device
# and records what it mixed; a window run plays through the real device, here
# OpenAL Soft's wave writer, and without any device says so and runs silent.
. "$(dirname "$0")/test_lib.sh"

peak_of() { sox "$1" -n stat 2>&1 | awk '/Maximum amplitude/ {print $3}'; }
expect_sound() {  # expect_sound FILE WHAT
  if [ -s "$1" ]; then
    local peak; peak=$(peak_of "$1")
    if awk "BEGIN {exit !($peak > 0.01)}"; then pass "$2 holds sound (peak $peak)"; else fail "$2 is silent (peak $peak)"; fi
  else
    fail "$2: no sound file was written"
  fi
}

# Headless: no audio driver is needed, the bounces are in the recording. The
# ball first strikes the floor about 0.6 s into the main loop (at about 6.7 s).
ALSOFT_DRIVERS=none-such "$VELMORA" --headless --mode 320x200 --fps 20 --duration 9 --record-every 1000 \
  --record "$SCRATCH/headless" >"$SCRATCH/headless.out" 2>&1
expect_rc $? 0 "a headless run without an audio driver"
if grep -q "silence" "$SCRATCH/headless.out"; then fail "the headless run had no sound:"; cat "$SCRATCH/headless.out"; fi
expect_sound "$SCRATCH/headless/sound.wav" "the headless recording"

# A window run needs a display.
command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed"; finish; }
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"  # the X libraries' own leaks
exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 640x480x24 -nolisten tcp >"$SCRATCH/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$SCRATCH"' EXIT
read -r -t 20 -u "$displayfd" number || { fail "Xvfb did not start"; cat "$SCRATCH/xvfb.log"; finish; }
export DISPLAY=:$number

cat >"$SCRATCH/alsoft.conf" <<CONF
[general]
drivers=wave
[wave]
file=$SCRATCH/out.wav
CONF
# Long enough in real time for the mixer to write the first bounces.
ALSOFT_CONF="$SCRATCH/alsoft.conf" "$VELMORA" --mode 320x200 --duration 8.5 >"$SCRATCH/wave.out" 2>&1
expect_rc $? 0 "a window run with the wave writer"
if grep -q "silence" "$SCRATCH/wave.out"; then fail "the run had no sound:"; cat "$SCRATCH/wave.out"; fi
expect_sound "$SCRATCH/out.wav" "the wave writer's mix"

ALSOFT_DRIVERS=none-such "$VELMORA" --mode 320x200 --duration 1 >"$SCRATCH/silent.out" 2>&1
expect_rc $? 0 "a window run without an audio device"
expect_line "$SCRATCH/silent.out" "Could not set up audio. Will have to live in silence..."
expect_line "$SCRATCH/silent.out" "Demo finished. I hope that you enjoyed it."
finish
