#!/usr/bin/env bash
# The real window under Xvfb, driven as a person would: keys sent with xdotool,
# screenshots taken along the way, Escape to finish.
. "$(dirname "$0")/test_lib.sh"
# ImageMagick's own names, in case something else answers to plain "convert".
IMPORT=$(command -v import-im6.q16 || command -v import)
CONVERT=$(command -v convert-im6.q16 || command -v convert)
for tool in Xvfb xdotool "$IMPORT" "$CONVERT"; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 0; }
done
export ALSOFT_DRIVERS=null
# The X11 and D-Bus libraries under SDL keep a few allocations to the end of the
# process that nothing can release; they are not ours to report.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >"$SCRATCH/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$SCRATCH"' EXIT
export DISPLAY=$display
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

"$VELMORA" --mode 640x360 >"$SCRATCH/window.out" 2>&1 &
program=$!

window=$(xdotool search --sync --onlyvisible --name "Velmora" 2>/dev/null | head -1)
if [ -z "$window" ]; then fail "no Velmora window appeared"; kill $program; cat "$SCRATCH/window.out"; finish; fi
pass "the window appeared"

shot() {  # shot NAME: a screenshot of the window, and whether it shows anything
  "$IMPORT" -window "$window" "$SCRATCH/$1.png" 2>/dev/null
  local mean
  mean=$("$CONVERT" "$SCRATCH/$1.png" -colorspace Gray -format "%[fx:mean]" info: 2>/dev/null)
  echo "$mean"
}

sleep 8  # loading, the black pause, the title fading in, holding and cross-fading
room=$(shot room)
if awk "BEGIN {exit !($room > 0.02)}"; then pass "the room is on screen (mean $room)"; else fail "the window is dark ($room)"; fi

xdotool key --window "$window" h; sleep 0.6
help=$(shot help)
if [ "$help" != "$room" ]; then pass "H changes the picture"; else fail "H changed nothing"; fi
for key in h l s t; do xdotool key --window "$window" "$key"; sleep 0.3; done
xdotool keydown --window "$window" Right; sleep 0.5; xdotool keyup --window "$window" Right; sleep 0.3
turned=$(shot turned)
if [ "$turned" != "$help" ]; then pass "the keys change the picture"; else fail "the keys changed nothing"; fi

xdotool key --window "$window" Escape
for _ in $(seq 100); do kill -0 $program 2>/dev/null || break; sleep 0.1; done
if kill -0 $program 2>/dev/null; then fail "the program did not end after Escape"; kill $program; fi
wait $program; expect_rc $? 0 "the window run"
expect_line "$SCRATCH/window.out" "Demo finished. I hope that you enjoyed it."
mkdir -p "${VELMORA_SCREENSHOTS:-$SCRATCH}" && cp "$SCRATCH"/*.png "${VELMORA_SCREENSHOTS:-$SCRATCH}/" 2>/dev/null
finish
