#!/usr/bin/env bash
# velmora --compositor gl as a person runs it: headless on EGL and in a window
# under Xvfb (GLX), both on Mesa's llvmpipe here. Skipped (77) where no EGL
# context can be made at all.
. "$(dirname "$0")/../app/test_lib.sh"
COMPARE=$2
export ALSOFT_DRIVERS=null

run() {  # run NAME ARGS...: output in $SCRATCH/NAME.out
  local name=$1; shift
  "$VELMORA" "$@" >"$SCRATCH/$name.out" 2>&1
}

run probe --headless --mode 320x200 --duration 0.1 --compositor gl
if [ $? -eq 10 ]; then echo "SKIP: $(grep ^ERROR "$SCRATCH/probe.out")"; exit 77; fi

# A recorded headless run through gl against the same run through the
# software compositor. The tolerance is the demo golden suite's
# (tests/support/test_compositor.cpp): edge pixels may take a neighbour's
# colour where the GPU's coverage differs; measured on llvmpipe (Mesa 22.3):
# largest 19, mean 0.19, beyond 2 levels 0.0001.
script=2:right+,2.8:right-,6.5:h,7:l,7.4:l,7.6:h
run gl --headless --mode 320x200 --fps 30 --duration 8 --record-every 10 --keys $script \
  --record "$SCRATCH/gl" --compositor gl
expect_rc $? 0 "a recorded headless run through gl"
run soft --headless --mode 320x200 --fps 30 --duration 8 --record-every 10 --keys $script \
  --record "$SCRATCH/soft" --compositor soft
if "$COMPARE" "$SCRATCH/gl" "$SCRATCH/soft" 64 0.4 0.005 >"$SCRATCH/compare.out"; then
  pass "the gl frames are within the tolerance: $(cat "$SCRATCH/compare.out")"
else
  fail "the gl frames are not within the tolerance: $(cat "$SCRATCH/compare.out")"
fi
if [ "$(ls "$SCRATCH/gl" | wc -l)" -ge 20 ]; then pass "every 10th frame recorded"; else fail "too few frames"; fi
# gl hands its frames over a frame late (the read-back ring): the same frames
# are recorded, and the sound, whose share follows each frame, is the same.
if [ "$(ls "$SCRATCH/gl")" = "$(ls "$SCRATCH/soft")" ] && cmp -s "$SCRATCH/gl/sound.wav" "$SCRATCH/soft/sound.wav"; then
  pass "the gl recording has the soft one's frames and exactly its sound"
else
  fail "the gl recording's frames or sound differ from soft's:"; diff <(ls "$SCRATCH/gl") <(ls "$SCRATCH/soft") | head -5
fi
# Two seconds a frame: each frame's sound is longer than the share kept
# waiting with it, so it is recorded as it is rendered, after its frame.
run gl-slow --headless --mode 320x200 --fps 0.5 --duration 6 --record "$SCRATCH/gl-slow" --compositor gl
run soft-slow --headless --mode 320x200 --fps 0.5 --duration 6 --record "$SCRATCH/soft-slow" --compositor soft
if [ "$(ls "$SCRATCH/gl-slow")" = "$(ls "$SCRATCH/soft-slow")" ] && cmp -s "$SCRATCH/gl-slow/sound.wav" "$SCRATCH/soft-slow/sound.wav" &&
   "$COMPARE" "$SCRATCH/gl-slow" "$SCRATCH/soft-slow" 64 0.4 0.005 >/dev/null; then
  pass "at 0.5 frames a second gl records soft's frames and exactly its sound"
else
  fail "at 0.5 frames a second the gl recording differs from soft's"
fi

# The benchmark names its compositor at the end of the line.
run bench --bench --mode 320x200 --frames 5 --compositor gl
if tail -n 1 "$SCRATCH/bench.out" | grep -Eq '^BENCH mode=320x200 frames=5 fps=[0-9.]+ .* composite_ms=[0-9.]+ submit_ms=[0-9.]+ compositor=gl$'; then
  pass "the BENCH line names gl"
else
  fail "no BENCH line naming gl:"; tail -n 3 "$SCRATCH/bench.out"
fi

# gl asked for where it cannot be made (no EGL driver to be found): one line
# says why, and the set-up failure's exit code.
for how in "--compositor gl" "env VELMORA_COMPOSITOR=gl"; do
  if [ "$how" = "--compositor gl" ]; then
    __EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent.json "$VELMORA" --headless --duration 0.1 --compositor gl >"$SCRATCH/refused.out" 2>&1
  else
    __EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent.json VELMORA_COMPOSITOR=gl "$VELMORA" --headless --duration 0.1 >"$SCRATCH/refused.out" 2>&1
  fi
  expect_rc $? 10 "gl that cannot be made ($how)"
  if [ "$(grep -c '^ERROR: The gl compositor cannot be used: ' "$SCRATCH/refused.out")" -eq 1 ] &&
     [ "$(grep -c '^ERROR' "$SCRATCH/refused.out")" -eq 1 ]; then
    pass "one line says why: $(grep ^ERROR "$SCRATCH/refused.out")"
  else
    fail "no single refusal line:"; cat "$SCRATCH/refused.out"
  fi
done

# without LIBRARY COMMAND...: COMMAND run as on a system that lacks the
# library (libEGL.so.1, libGL.so.1): an empty file bound over it in a mount
# namespace of our own, so that loading it fails.
library_path() { readlink -f "$(ldconfig -p | awk -v name="$1" '$1 == name && /x86-64/ {print $NF; exit}')"; }
without() {
  local hidden; hidden=$(library_path "$1"); shift
  unshare -rm sh -c 'mount --bind /dev/null "$1" && shift && exec "$@"' hide "$hidden" "$@"
}
can_hide() { [ -f "$(library_path "$1")" ] && unshare -rm true 2>/dev/null; }

# Without libEGL: the same one line, no abort.
if can_hide libEGL.so.1; then
  without libEGL.so.1 "$VELMORA" --headless --duration 0.1 --compositor gl >"$SCRATCH/no-egl.out" 2>&1
  expect_rc $? 10 "gl without libEGL"
  if grep -q '^ERROR: The gl compositor cannot be used: libEGL.so.1 cannot be loaded' "$SCRATCH/no-egl.out" &&
     [ "$(wc -l <"$SCRATCH/no-egl.out")" -eq 1 ]; then
    pass "one line says libEGL is missing"
  else
    fail "no single line for the missing libEGL:"; cat "$SCRATCH/no-egl.out"
  fi
else
  echo "SKIP: no user and mount namespace here to hide libEGL in"
fi

# VELMORA_GL names the API; anything else is refused in one line.
VELMORA_GL=es "$VELMORA" --bench --mode 320x200 --frames 3 --compositor gl >"$SCRATCH/es.out" 2>&1
expect_rc $? 0 "gl on OpenGL ES (VELMORA_GL=es)"
VELMORA_GL=gles "$VELMORA" --headless --duration 0.1 --compositor gl >"$SCRATCH/bad-api.out" 2>&1
expect_rc $? 10 "an unknown VELMORA_GL"
if grep -q "^ERROR: The gl compositor cannot be used: VELMORA_GL names no OpenGL API: 'gles' (use core or es)$" "$SCRATCH/bad-api.out"; then
  pass "one line names the unknown API"
else
  fail "no line for the unknown API:"; cat "$SCRATCH/bad-api.out"
fi

# A screen larger than the GPU's largest texture is refused the same way.
run large --headless --mode 20000x320 --duration 0.1 --compositor gl
expect_rc $? 10 "gl for a screen larger than its textures"
if grep -q "^ERROR: The gl compositor cannot be used: the screen (20000x320) is larger than the GPU's largest texture" "$SCRATCH/large.out"; then
  pass "the line names the screen and the limit"
else
  fail "no refusal line for the large screen:"; cat "$SCRATCH/large.out"
fi

# A window: gl when asked for (llvmpipe through GLX), the software compositor
# by default because llvmpipe draws on the CPU.
IMPORT=$(command -v import-im6.q16 || command -v import)
CONVERT=$(command -v convert-im6.q16 || command -v convert)
if ! command -v Xvfb >/dev/null || ! command -v xdotool >/dev/null || [ -z "$IMPORT" ]; then
  echo "SKIP: the window checks need Xvfb, xdotool and ImageMagick"
  finish
fi
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"  # X11's and Mesa's own
display=:$((200 + RANDOM % 100))
Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >"$SCRATCH/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$SCRATCH"' EXIT
export DISPLAY=$display
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

# The frame-rate line comes every 5 s of the main loop, which starts at about
# 6 s; the second one is of warm frames only.
"$VELMORA" --mode 320x200 --stats --duration 18.5 --compositor gl >"$SCRATCH/window-gl.out" 2>&1 &
program=$!
window=$(xdotool search --sync --onlyvisible --name "Velmora" 2>/dev/null | head -1)
if [ -n "$window" ]; then
  sleep 8  # loading, the black pause, the title, then the room
  "$IMPORT" -window "$window" "$SCRATCH/window-gl.png" 2>/dev/null
  mean=$("$CONVERT" "$SCRATCH/window-gl.png" -colorspace Gray -format "%[fx:mean]" info: 2>/dev/null)
  if awk "BEGIN {exit !(${mean:-0} > 0.02)}"; then pass "gl shows the room in the window (mean $mean)"; else fail "the gl window is dark (${mean:-no screenshot})"; fi
else
  fail "no Velmora window appeared for gl"
fi
wait $program; expect_rc $? 0 "a window run through gl"
if grep -Eq '^Frame rate: .* compositor=gl$' "$SCRATCH/window-gl.out"; then pass "the window drew through gl"; else fail "no frame-rate line naming gl:"; cat "$SCRATCH/window-gl.out"; fi
# Warm frames in a window: the compositor's own counts, none of each.
warm=$(grep '^Frame rate: ' "$SCRATCH/window-gl.out" | sed -n 2p)
if [[ "$warm" == *" per frame: client_waits=0.00 uploads=0.00 reallocations=0.00 compositor=gl" ]]; then
  pass "warm window frames neither wait, upload nor re-allocate: $warm"
else
  fail "warm window frames: ${warm:-no second frame-rate line}"; cat "$SCRATCH/window-gl.out"
fi

# Without libGL (GLX): gl asked for is refused in one line; the default
# quietly draws through soft.
if can_hide libGL.so.1; then
  without libGL.so.1 "$VELMORA" --mode 320x200 --duration 1 --compositor gl >"$SCRATCH/no-gl.out" 2>&1
  expect_rc $? 10 "a gl window without libGL"
  if [ "$(grep -c '^ERROR: The gl compositor cannot be used: ' "$SCRATCH/no-gl.out")" -eq 1 ]; then
    pass "one line says why: $(grep ^ERROR "$SCRATCH/no-gl.out")"
  else
    fail "no single refusal line without libGL:"; cat "$SCRATCH/no-gl.out"
  fi
  without libGL.so.1 "$VELMORA" --mode 320x200 --duration 1 >"$SCRATCH/no-gl-default.out" 2>&1
  expect_rc $? 0 "a default window without libGL"
  if grep -q '^ERROR' "$SCRATCH/no-gl-default.out"; then
    fail "the default window without libGL printed an error:"; cat "$SCRATCH/no-gl-default.out"
  else
    pass "the default window without libGL says nothing of gl"
  fi
else
  echo "SKIP: no user and mount namespace here to hide libGL in"
fi

run window-default --mode 320x200 --stats --duration 13.5
expect_rc $? 0 "a window run by default"
if grep -Eq '^Frame rate: .* compositor=soft$' "$SCRATCH/window-default.out"; then
  pass "llvmpipe is no reason for gl: the default window drew through soft"
else
  fail "no frame-rate line naming soft:"; cat "$SCRATCH/window-default.out"
fi
mkdir -p "${VELMORA_SCREENSHOTS:-$SCRATCH}" && cp "$SCRATCH"/*.png "${VELMORA_SCREENSHOTS:-$SCRATCH}/" 2>/dev/null
finish
