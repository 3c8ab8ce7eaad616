#!/usr/bin/env bash
# The command line as a user meets it: version and help, usage errors, options
# that cannot take effect, no display, the libraries' own noise kept off the
# terminal, and the file's markers.
. "$(dirname "$0")/test_lib.sh"
export ALSOFT_DRIVERS=null

"$VELMORA" --version >"$SCRATCH/version" 2>&1; expect_rc $? 0 "--version"
expect_line "$SCRATCH/version" "Velmora 1.3 (14.1.2012)"

"$VELMORA" --help >"$SCRATCH/help" 2>"$SCRATCH/help.err"; expect_rc $? 0 "--help"
wide=$(awk 'length($0) > 80' "$SCRATCH/help")
if [ -z "$wide" ] && [ ! -s "$SCRATCH/help.err" ]; then pass "--help within 80 columns, on standard output"
else fail "--help lines wider than 80 columns or on standard error:"; echo "$wide"; cat "$SCRATCH/help.err"; fi

# A usage error: exit 10, one line of ours and the GNU pointer to --help, both
# on standard error, nothing on standard output. Every kind: an unknown option,
# a missing or bad value, a key script, an option that cannot take effect.
while IFS='|' read -r arguments error; do
  # shellcheck disable=SC2086
  "$VELMORA" $arguments >"$SCRATCH/bad.out" 2>"$SCRATCH/bad.err"; expect_rc $? 10 "velmora $arguments"
  if [ ! -s "$SCRATCH/bad.out" ] && [ "$(wc -l <"$SCRATCH/bad.err")" -eq 2 ] &&
     [ "$(sed -n 1p "$SCRATCH/bad.err")" = "velmora: $error" ] &&
     [ "$(sed -n 2p "$SCRATCH/bad.err")" = "Try 'velmora --help' for more information." ]; then
    pass "one error line and the pointer to --help for $arguments"
  else
    fail "expected 'velmora: $error' and the --help line on standard error alone for $arguments:"
    sed 's/^/    out: /' "$SCRATCH/bad.out"; sed 's/^/    err: /' "$SCRATCH/bad.err"
  fi
done <<'CASES'
--bogus|unknown option '--bogus'
--mode 100x100|mode '100x100' is too small (at least 320x200)
--mode 640|malformed mode '640' (expected WIDTHxHEIGHT, e.g. 1280x720)
--headless --fps|--fps needs a frame rate from 0.001 to 10000
--keys 1:jump|key script item 1 "1:jump": unknown key "jump" (expected h, l, s, t, escape, left, right, up, down or close)
--record frames|--record needs --headless (a window run is not recorded)
--fps 30|--fps needs --headless (a window runs on the real clock)
--headless --frames 10|--frames needs --bench (only the benchmark counts frames)
--headless --record-every 2|--record-every needs --record (nothing is recorded without it)
--headless --record-level 3|--record-level needs --record (nothing is recorded without it)
--headless --record-threads 2|--record-threads needs --record (nothing is recorded without it)
CASES

# No display at all: one clear line on standard output that suggests
# --headless, and nothing from the libraries (libwayland speaks up when
# XDG_RUNTIME_DIR is unset). --list-modes says its reason once.
for arguments in "--list-modes" ""; do
  # shellcheck disable=SC2086
  env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER -u XDG_RUNTIME_DIR timeout 60 "$VELMORA" $arguments \
    >"$SCRATCH/nodisplay" 2>"$SCRATCH/nodisplay.err"
  expect_rc $? 10 "velmora $arguments without a display"
  if [ "$(wc -l <"$SCRATCH/nodisplay")" -eq 1 ] && [ ! -s "$SCRATCH/nodisplay.err" ] &&
     grep -q "^ERROR: .*no display available" "$SCRATCH/nodisplay" &&
     [ "$(grep -o "no display available" "$SCRATCH/nodisplay" | wc -l)" -eq 1 ]; then
    pass "one line saying once that there is no display ($arguments)"
  else
    fail "expected one line naming the missing display once ($arguments):"
    sed 's/^/    out: /' "$SCRATCH/nodisplay"; sed 's/^/    err: /' "$SCRATCH/nodisplay.err"
  fi
done
# The last run was the window's.
if grep -q -- "--headless" "$SCRATCH/nodisplay"; then pass "without a display the window run suggests --headless"
else fail "without a display the window run does not suggest --headless"; fi

for marker in '$VER: Velmora 1.3 (14.1.2012)' '$STACK:2097152'; do
  if grep -qaF -- "$marker" "$VELMORA"; then pass "marker $marker"; else fail "the program lacks $marker"; fi
done

# A window on Xvfb with OpenAL Soft's real drivers, no sound card and no
# XDG_RUNTIME_DIR: our lines and none of ALSA's, OpenAL Soft's or libwayland's.
if command -v Xvfb >/dev/null; then
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"  # the X libraries' own leaks
  exec {displayfd}<> <(:)
  Xvfb -displayfd "$displayfd" -screen 0 640x480x24 -nolisten tcp >"$SCRATCH/xvfb.log" 2>&1 &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null; rm -rf "$SCRATCH"' EXIT
  if read -r -t 20 -u "$displayfd" number; then
    DISPLAY=:$number timeout 120 env -u ALSOFT_DRIVERS -u XDG_RUNTIME_DIR "$VELMORA" --mode 320x200 --duration 1 \
      >"$SCRATCH/window.out" 2>"$SCRATCH/window.err"
    expect_rc $? 0 "a window run on Xvfb"
    if grep -qE "^(ALSA lib|AL lib)|XDG_RUNTIME_DIR" "$SCRATCH/window.out" "$SCRATCH/window.err"; then
      fail "the libraries speak for themselves:"; cat "$SCRATCH/window.err"
    else
      pass "no lines from ALSA, OpenAL Soft or libwayland"
    fi
    expect_line "$SCRATCH/window.out" "Demo finished. I hope that you enjoyed it."
  else
    fail "Xvfb did not start"; cat "$SCRATCH/xvfb.log"
  fi
else
  echo "SKIP: Xvfb is not installed: the window run's quiet libraries"
fi
finish
