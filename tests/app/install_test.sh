#!/usr/bin/env bash
# The installed program: cmake --install into a scratch DESTDIR, run from
# another folder with no --data; the same tree moved elsewhere; the tree
# without its data. Then the installed desktop entry and manual page, and the
# manual against --help.
# usage: install_test.sh VELMORA BUILD_DIR
. "$(dirname "$0")/test_lib.sh"
BUILD=$2
export ALSOFT_DRIVERS=null
unset VELMORA_DATA

DESTDIR="$SCRATCH/root" cmake --install "$BUILD" >"$SCRATCH/install.out" 2>&1
expect_rc $? 0 "cmake --install"
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$BUILD/CMakeCache.txt")
tree="$SCRATCH/root$prefix"

for file in bin/velmora share/velmora/Textures/floor.png share/velmora/Textures/boingball_512x256.png \
            share/velmora/Sounds/bounce.aiff share/applications/velmora.desktop \
            share/icons/hicolor/48x48/apps/velmora.png share/icons/hicolor/128x128/apps/velmora.png \
            share/icons/hicolor/256x256/apps/velmora.png share/man/man6/velmora.6.gz share/doc/velmora/README \
            share/doc/velmora/copyright share/doc/velmora/changelog.gz; do
  if [ -f "$tree/$file" ]; then pass "installed $file"; else fail "not installed: $file"; fi
done
pictures=$(ls "$tree/share/velmora/Textures" | wc -l)
if [ "$pictures" -eq 10 ]; then pass "10 pictures"; else fail "$pictures pictures installed"; fi

# headless_run PROGRAM NAME: a short headless run from a folder that holds no data.
mkdir -p "$SCRATCH/elsewhere"
headless_run() {
  (cd "$SCRATCH/elsewhere" && timeout 120 "$1" --headless --mode 320x200 --fps 30 --duration 1) \
    >"$SCRATCH/$2.out" 2>&1
}
finishes() {  # finishes NAME RC WHAT
  expect_rc "$2" 0 "$3"
  if [ "$(tail -n 1 "$SCRATCH/$1.out")" = "Demo finished. I hope that you enjoyed it." ]; then
    pass "$3 finishes with its last line"
  else
    fail "$3 did not finish:"; sed 's/^/    /' "$SCRATCH/$1.out"
  fi
}

headless_run "$tree/bin/velmora" installed; finishes installed $? "the installed program"

moved="$SCRATCH/moved"
mv "$tree" "$moved"
headless_run "$moved/bin/velmora" moved; finishes moved $? "the moved install"

# Without its data: one line naming the folders tried, exit 10. The folder the
# build was configured to install into is tried last; where this machine has a
# real install there, the program rightly finds it.
rm -rf "$moved/share/velmora"
installed_data="$prefix/share/velmora"
if [ -d "$installed_data/Textures" ] && [ -d "$installed_data/Sounds" ]; then
  echo "skip: $installed_data holds the data on this machine"
else
  headless_run "$moved/bin/velmora" nodata; rc=$?
  expect_rc $rc 10 "the install without its data"
  out="$SCRATCH/nodata.out"
  if [ "$(wc -l <"$out")" -eq 1 ] && grep -q "^ERROR: " "$out" && grep -qF "$moved/bin/data" "$out" &&
     grep -qF "$moved/share/velmora" "$out" && grep -qF "$installed_data" "$out"; then
    pass "one line naming the folders tried"
  else
    fail "expected one line naming $moved/bin/data, $moved/share/velmora and $installed_data:"; cat "$out"
  fi
fi

if desktop-file-validate "$moved/share/applications/velmora.desktop" >"$SCRATCH/desktop.out" 2>&1 &&
   [ ! -s "$SCRATCH/desktop.out" ]; then
  pass "desktop-file-validate accepts the desktop entry"
else
  fail "desktop-file-validate:"; cat "$SCRATCH/desktop.out"
fi

MANWIDTH=80 man --warnings -l "$moved/share/man/man6/velmora.6.gz" >"$SCRATCH/man.txt" 2>"$SCRATCH/man.err"
expect_rc $? 0 "man -l"
if [ -s "$SCRATCH/man.err" ]; then fail "man warns:"; cat "$SCRATCH/man.err"; else pass "man renders without warnings"; fi
for section in NAME SYNOPSIS DESCRIPTION OPTIONS KEYS FILES ENVIRONMENT "EXIT STATUS" EXAMPLES; do
  expect_line "$SCRATCH/man.txt" "$section"
done
for variable in VELMORA_DATA VELMORA_COMPOSITOR SDL_VIDEODRIVER ALSOFT_DRIVERS; do
  if grep -q "$variable" "$SCRATCH/man.txt"; then pass "manual names $variable"; else fail "manual lacks $variable"; fi
done

# The manual page, --help and the user's README name the data folder of the
# prefix the build installs into; the README is the user's, not the developers'.
"$VELMORA" --help >"$SCRATCH/help.txt"
for document in man.txt help.txt; do
  if tr '\n' ' ' <"$SCRATCH/$document" | grep -qF " $installed_data"; then pass "$document names $installed_data"
  else fail "$document does not name $installed_data"; fi
done
readme="$moved/share/doc/velmora/README"
if grep -qF "$installed_data" "$readme" && ! grep -q "build\.sh\|build/velmora" "$readme"; then
  pass "the user's README, naming $installed_data"
else
  fail "the installed README is not the user's or does not name $installed_data"
fi
for heading in Keys Options Recording Files "Exit codes"; do expect_line "$readme" "$heading"; done

# The package installs into /usr: made from a build configured for another
# prefix, its program and manual page would name a data folder it does not
# install, so cpack refuses it in one message.
if [ "$prefix" != /usr ]; then
  (cd "$BUILD" && cpack -G DEB -B "$SCRATCH/cpack") >"$SCRATCH/cpack.out" 2>&1
  rc=$?
  if [ $rc -ne 0 ] && grep -qF -- "configure it with -DCMAKE_INSTALL_PREFIX=/usr" "$SCRATCH/cpack.out" &&
     ! ls "$SCRATCH"/cpack/*.deb >/dev/null 2>&1; then
    pass "cpack refuses a build configured for $prefix"
  else
    fail "cpack of a build configured for $prefix returned $rc:"; tail -n 5 "$SCRATCH/cpack.out"
  fi
fi

# Every option --help lists, with its argument, is in the manual page.
options=$(grep -Eo '^ +(-[a-z], )?--[a-z0-9-]+( [A-Z]+[A-Za-z]*)?' "$SCRATCH/help.txt" | sed 's/^ *//')
if [ "$(echo "$options" | wc -l)" -ge 10 ]; then pass "--help lists $(echo "$options" | wc -l) options"; else fail "--help lists too few options:"; cat "$SCRATCH/help.txt"; fi
while IFS= read -r option; do
  if grep -qE "^ +$option\$" "$SCRATCH/man.txt"; then pass "manual entry '$option'"; else fail "the manual page has no entry '$option'"; fi
done <<<"$options"
finish
