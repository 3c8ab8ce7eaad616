#!/usr/bin/env bash
# A window run whose X server goes away: one line of ours, not Xlib's, and the
# exit code of a failed run (20).
. "$(dirname "$0")/test_lib.sh"
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 0; }
done
export ALSOFT_DRIVERS=null
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >"$SCRATCH/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$SCRATCH"' EXIT
export DISPLAY=$display
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

"$VELMORA" --mode 640x360 --compositor soft >"$SCRATCH/window.out" 2>"$SCRATCH/window.err" &
program=$!
if [ -z "$(xdotool search --sync --onlyvisible --name "Velmora" 2>/dev/null | head -1)" ]; then
  fail "no Velmora window appeared"; cat "$SCRATCH/window.out"; kill $program; finish
fi
sleep 1
kill -KILL $xvfb
wait $xvfb 2>/dev/null
for _ in $(seq 100); do kill -0 $program 2>/dev/null || break; sleep 0.1; done
kill -KILL $program 2>/dev/null
wait $program
expect_rc $? 20 "a window run whose X server went away"
expect_line "$SCRATCH/window.out" "ERROR: The display went away: the connection to the X server was lost."
if grep -q "XIO\|X connection" "$SCRATCH/window.err"; then
  fail "Xlib's own message on standard error:"; cat "$SCRATCH/window.err"
else
  pass "no message of Xlib's"
fi
finish
