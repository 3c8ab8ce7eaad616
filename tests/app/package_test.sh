#!/usr/bin/env bash
# The Debian package that `cpack -G DEB` wrote into the build folder: its name,
# its control fields (dependencies from the shared libraries, description,
# section), its contents, and the program run from the unpacked tree.
# usage: package_test.sh BUILD_DIR
BUILD=$1
. "$(dirname "$0")/test_lib.sh" "$BUILD/velmora"
export ALSOFT_DRIVERS=null
unset VELMORA_DATA

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
deb="$BUILD/velmora_${version}_$(dpkg --print-architecture).deb"
if [ ! -f "$deb" ]; then fail "no package $deb"; finish; fi
pass "package $(basename "$deb")"

dpkg-deb --info "$deb" >"$SCRATCH/info" 2>&1
expect_rc $? 0 "dpkg-deb --info"
for field in "Package: velmora" "Version: $version" "Section: games" "Maintainer: " \
             "Description: " "Depends: "; do
  if grep -q "^ $field" "$SCRATCH/info"; then pass "field '$field'"; else fail "no field '$field':"; cat "$SCRATCH/info"; fi
done
# The libraries the program links, as dpkg-shlibdeps found them.
for library in libc6 libstdc++6 libsdl2-2.0-0 libopenal1 libpng16-16 libsndfile1; do
  if grep "^ Depends: " "$SCRATCH/info" | grep -q "$library"; then pass "depends on $library"; else fail "no dependency on $library"; fi
done
# A long description below the summary line.
if [ "$(sed -n '/^ Description: /,/^ [A-Z][a-z-]*: /p' "$SCRATCH/info" | grep -c '^  ')" -ge 3 ]; then
  pass "long description"
else
  fail "no long description:"; cat "$SCRATCH/info"
fi

dpkg-deb --contents "$deb" >"$SCRATCH/contents" 2>&1
expect_rc $? 0 "dpkg-deb --contents"
for file in usr/bin/velmora usr/share/velmora/Textures/zent-demo-title.png usr/share/velmora/Sounds/bounce.aiff \
            usr/share/applications/velmora.desktop usr/share/icons/hicolor/48x48/apps/velmora.png \
            usr/share/icons/hicolor/128x128/apps/velmora.png usr/share/icons/hicolor/256x256/apps/velmora.png \
            usr/share/man/man6/velmora.6 usr/share/doc/velmora/README.md; do
  if grep -q " \./$file\$" "$SCRATCH/contents"; then pass "holds $file"; else fail "the package lacks $file"; fi
done

# Unpacked anywhere, the program finds the data the package brought.
dpkg-deb -x "$deb" "$SCRATCH/unpacked"
(cd "$SCRATCH" && timeout 120 "$SCRATCH/unpacked/usr/bin/velmora" --headless --mode 320x200 --fps 30 --duration 1) \
  >"$SCRATCH/run.out" 2>&1
expect_rc $? 0 "the unpacked program"
expect_line "$SCRATCH/run.out" "Demo finished. I hope that you enjoyed it."
finish
