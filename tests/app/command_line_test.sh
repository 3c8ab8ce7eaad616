#!/usr/bin/env bash
# The command line: version, usage errors, no display, the file's markers.
. "$(dirname "$0")/test_lib.sh"

"$VELMORA" --version >"$SCRATCH/version" 2>&1; expect_rc $? 0 "--version"
expect_line "$SCRATCH/version" "Velmora 1.3 (14.1.2012)"

for bad in "--mode 100x100" "--mode 640" "--bogus" "--keys 1:jump"; do
  # shellcheck disable=SC2086
  "$VELMORA" $bad >"$SCRATCH/bad" 2>&1; expect_rc $? 10 "velmora $bad"
  if grep -q "^Usage: velmora" "$SCRATCH/bad" && [ "$(grep -c '^velmora: ' "$SCRATCH/bad")" -eq 1 ]; then
    pass "one error line and the usage for $bad"
  else
    fail "no single error line with usage for $bad:"; cat "$SCRATCH/bad"
  fi
done

# No display at all: one clear line that suggests --headless.
env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER timeout 60 "$VELMORA" >"$SCRATCH/nodisplay" 2>/dev/null
expect_rc $? 10 "velmora without a display"
if [ "$(wc -l <"$SCRATCH/nodisplay")" -eq 1 ] && grep -q -- "--headless" "$SCRATCH/nodisplay"; then
  pass "one line suggesting --headless"
else
  fail "expected one line suggesting --headless:"; cat "$SCRATCH/nodisplay"
fi

for marker in '$VER: Velmora 1.3 (14.1.2012)' '$STACK:2097152'; do
  if grep -qaF -- "$marker" "$VELMORA"; then pass "marker $marker"; else fail "the program lacks $marker"; fi
done
finish
