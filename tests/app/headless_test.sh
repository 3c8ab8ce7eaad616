#!/usr/bin/env bash
# Headless runs: the progress lines, the finishing line, exit 0, and frames that
# are byte-identical from one run to the next.
. "$(dirname "$0")/test_lib.sh"
export ALSOFT_DRIVERS=null

run() {  # run NAME ARGS...: output in $SCRATCH/NAME.out, frames in $SCRATCH/NAME/
  local name=$1; shift
  "$VELMORA" --headless --mode 320x200 --fps 30 --record "$SCRATCH/$name" "$@" >"$SCRATCH/$name.out" 2>&1
}

run first --duration 8 --record-every 20 --keys 6.5:h,7:l,7.2:right+,7.6:right-
expect_rc $? 0 "a headless run"
for text in "Opening screen: Headless" "Screen opened: 320x200 (32 bit)" "Allocating the screen's back-buffer" \
            "Creating the Zent context." "Creating demo." "Running demo." "Demo finished. I hope that you enjoyed it."; do
  expect_line "$SCRATCH/first.out" "$text"
done
if grep -q "^ERROR" "$SCRATCH/first.out"; then fail "errors in the run:"; cat "$SCRATCH/first.out"; fi

frames=$(ls "$SCRATCH/first" | wc -l)
if [ "$frames" -ge 10 ] && [ -f "$SCRATCH/first/frame-00000.png" ] && [ -f "$SCRATCH/first/frame-00020.png" ]; then
  pass "$frames recorded frames, every 20th"
else
  fail "unexpected recorded frames: $(ls "$SCRATCH/first" | head)"
fi

run second --duration 8 --record-every 20 --keys 6.5:h,7:l,7.2:right+,7.6:right-
if diff -r "$SCRATCH/first" "$SCRATCH/second" >/dev/null; then
  pass "two runs record byte-identical frames"
else
  fail "two identical runs recorded different frames"
fi

# The benchmark: headless, no recording, and one BENCH line at the end.
"$VELMORA" --bench --mode 320x200 --frames 5 >"$SCRATCH/bench.out" 2>&1
expect_rc $? 0 "a benchmark run"
if tail -n 1 "$SCRATCH/bench.out" | grep -Eq '^BENCH mode=320x200 frames=5 fps=[0-9.]+ median_ms=[0-9.]+ p99_ms=[0-9.]+ cpu_ms=-?[0-9.]+ composite_ms=[0-9.]+ compositor=soft$'; then
  pass "the BENCH line"
else
  fail "no BENCH line at the end:"; tail -n 3 "$SCRATCH/bench.out"
fi
finish
