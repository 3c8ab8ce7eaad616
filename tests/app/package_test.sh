#!/usr/bin/env bash
# The Debian package that `cpack -G DEB` wrote into the build folder (configured
# with -DCMAKE_INSTALL_PREFIX=/usr): lintian's verdict, its control fields
# (dependencies from the shared libraries and those loaded at run time,
# description, section), its contents, the documents naming the folders it
# installs, and the program run from the unpacked tree.
# usage: package_test.sh BUILD_DIR
BUILD=$1
. "$(dirname "$0")/test_lib.sh" "$BUILD/velmora"
export ALSOFT_DRIVERS=null
unset VELMORA_DATA

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
deb="$BUILD/velmora_${version}_$(dpkg --print-architecture).deb"
if [ ! -f "$deb" ]; then fail "no package $deb"; finish; fi
pass "package $(basename "$deb")"

# Lintian clean: no error and no warning (its informational tags are notes).
if command -v lintian >/dev/null; then
  lintian "$deb" >"$SCRATCH/lintian" 2>&1
  if grep -qE "^[EW]: " "$SCRATCH/lintian"; then fail "lintian:"; grep -E "^[EW]: " "$SCRATCH/lintian"
  else pass "lintian reports no error or warning"; fi
else
  fail "lintian is not installed (build.sh installs it)"
fi

dpkg-deb --info "$deb" >"$SCRATCH/info" 2>&1
expect_rc $? 0 "dpkg-deb --info"
for field in "Package: velmora" "Version: $version" "Section: graphics" "Maintainer: " \
             "Description: " "Depends: " "Recommends: "; do
  if grep -q "^ $field" "$SCRATCH/info"; then pass "field '$field'"; else fail "no field '$field':"; cat "$SCRATCH/info"; fi
done
# The libraries the program links, as dpkg-shlibdeps found them, and those
# libepoxy loads at run time for the gl compositor.
names_in() { sed -n "s/^ $1: //p" "$SCRATCH/info" | tr ',' '\n' | awk '{print $1}'; }
for library in libc6 libstdc++6 libsdl2-2.0-0 libopenal1 libpng16-16 libsndfile1 libepoxy0 libegl1 libgl1; do
  if names_in Depends | grep -qxF "$library"; then pass "depends on $library"; else fail "no dependency on $library"; fi
done
for library in libegl-mesa0 libgl1-mesa-dri; do
  if names_in Recommends | grep -qxF "$library"; then pass "recommends $library"; else fail "does not recommend $library"; fi
done
if grep -q "^ Maintainer: .*@localhost" "$SCRATCH/info"; then fail "the maintainer's address is @localhost"; fi

dpkg-deb --contents "$deb" >"$SCRATCH/contents" 2>&1
expect_rc $? 0 "dpkg-deb --contents"
for file in usr/bin/velmora usr/share/velmora/Textures/zent-demo-title.png usr/share/velmora/Sounds/bounce.aiff \
            usr/share/applications/velmora.desktop usr/share/icons/hicolor/48x48/apps/velmora.png \
            usr/share/icons/hicolor/128x128/apps/velmora.png usr/share/icons/hicolor/256x256/apps/velmora.png \
            usr/share/man/man6/velmora.6.gz usr/share/doc/velmora/README usr/share/doc/velmora/copyright \
            usr/share/doc/velmora/changelog.gz; do
  if grep -q " \./$file\$" "$SCRATCH/contents"; then pass "holds $file"; else fail "the package lacks $file"; fi
done
if grep -q "usr/local" "$SCRATCH/contents"; then fail "the package installs into /usr/local"; fi

# Unpacked anywhere, the program finds the data the package brought.
dpkg-deb -x "$deb" "$SCRATCH/unpacked"
(cd "$SCRATCH" && timeout 120 "$SCRATCH/unpacked/usr/bin/velmora" --headless --mode 320x200 --fps 30 --duration 1) \
  >"$SCRATCH/run.out" 2>&1
expect_rc $? 0 "the unpacked program"
expect_line "$SCRATCH/run.out" "Demo finished. I hope that you enjoyed it."

# The manual page, --help and the README name the folders the package
# installs, not those of another prefix.
MANWIDTH=200 man -l "$SCRATCH/unpacked/usr/share/man/man6/velmora.6.gz" >"$SCRATCH/man.txt" 2>/dev/null
"$SCRATCH/unpacked/usr/bin/velmora" --help >"$SCRATCH/help.txt"
cp "$SCRATCH/unpacked/usr/share/doc/velmora/README" "$SCRATCH/readme.txt"
for document in man.txt help.txt readme.txt; do
  if grep -qF "/usr/share/velmora" "$SCRATCH/$document" &&
     ! grep -q "/usr/local" "$SCRATCH/$document"; then
    pass "$document names /usr/share/velmora and no /usr/local"
  else
    fail "$document does not name /usr/share/velmora alone"
  fi
done
if grep -qF "/usr/share/doc/velmora/README" "$SCRATCH/man.txt"; then pass "the manual page points to the README"
else fail "the manual page does not point to /usr/share/doc/velmora/README"; fi
finish
