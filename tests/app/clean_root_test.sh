#!/usr/bin/env bash
# The package as a new user meets it: installed with apt into a clean Debian 12
# root (debootstrap's minbase) from the archive alone, then run as they would
# run it: --version and --help, headless, headless through gl, recorded to each
# video format, in a window on an Xvfb of the host's; purged at the end,
# leaving none of its files behind. Each step's time is printed.
#
# Needs root (debootstrap, chroot, mounts) and Debian's mirror; without root it
# says it skipped. The bare root is made once and kept, as a tar file keyed by
# the suite and debootstrap's version, in VELMORA_CI_CACHE (default
# /var/cache/velmora-ci), with the packages apt downloads into it; each run
# unpacks a copy into a temporary folder.
# usage: clean_root_test.sh PACKAGE.deb
set -u
DEB=$(realpath "$1")
SUITE=bookworm
MIRROR=${VELMORA_DEBIAN_MIRROR:-http://deb.debian.org/debian}
SECURITY_MIRROR=${VELMORA_DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}
CACHE=${VELMORA_CI_CACHE:-/var/cache/velmora-ci}

if [ "$(id -u)" -ne 0 ]; then echo "SKIP: the clean-root test needs root (debootstrap, chroot, mount)"; exit 0; fi
for tool in debootstrap chroot mount Xvfb; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (build.sh installs it)"; exit 1; }
done

FAILURES=0
fail() { echo "FAIL: $*"; FAILURES=$((FAILURES + 1)); }
pass() { echo "ok: $*"; }
started=$SECONDS
step_started=$SECONDS
timed() { echo "time: $1 took $((SECONDS - step_started)) s"; step_started=$SECONDS; }

# ---- The bare root, made once -------------------------------------------------
mkdir -p "$CACHE/apt-archives/partial"
base="$CACHE/root-$SUITE-minbase-debootstrap-$(dpkg-query -W -f='${Version}' debootstrap).tar"
exec {lock}>"$CACHE/.lock"
flock "$lock"
if [ ! -f "$base" ]; then
  making=$(mktemp -d "$CACHE/.making-XXXXXX")
  if debootstrap --variant=minbase "$SUITE" "$making/root" "$MIRROR" >"$making/debootstrap.log" 2>&1 &&
     tar -C "$making/root" -cf "$base.part" . && mv "$base.part" "$base"; then
    rm -rf --one-file-system "$making"
    timed "making the bare $SUITE root"
  else
    echo "FAIL: debootstrap of $SUITE from $MIRROR:"; tail -n 20 "$making/debootstrap.log"
    rm -rf --one-file-system "$making" "$base.part"
    exit 1
  fi
fi
flock -u "$lock"

# ---- A copy of it, with what a chroot needs mounted ---------------------------
ROOT=$(mktemp -d "${TMPDIR:-/tmp}/velmora-clean-root-XXXXXX")
mounted=()
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" 2>/dev/null
  done
  # Never remove a tree that still has something mounted in it.
  if findmnt -rn -o TARGET | grep -qF "$ROOT/"; then
    echo "WARNING: $ROOT still has mounts; left in place"
  else
    rm -rf --one-file-system "$ROOT"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mount_into() {  # mount_into TARGET MOUNT-ARGUMENTS...
  local target=$ROOT$1
  shift
  mkdir -p "$target" && mount "$@" "$target" && mounted+=("$target")
}

tar -C "$ROOT" -xf "$base" || { echo "FAIL: could not unpack $base"; exit 1; }
mount_into /proc -t proc proc || { echo "FAIL: could not mount /proc in the root"; exit 1; }
mount_into /dev --bind /dev || { echo "FAIL: could not mount /dev in the root"; exit 1; }
mount_into /dev/pts --bind /dev/pts
mount_into /var/cache/apt/archives --bind "$CACHE/apt-archives"
cp /etc/resolv.conf "$ROOT/etc/resolv.conf" 2>/dev/null
cat >"$ROOT/etc/apt/sources.list" <<SOURCES
deb $MIRROR $SUITE main
deb $MIRROR $SUITE-updates main
deb $SECURITY_MIRROR $SUITE-security main
SOURCES
cp "$DEB" "$ROOT/root/"
package=/root/$(basename "$DEB")

# inside COMMAND...: runs in the root as its root user, in /tmp, with a clean
# environment (no display, no sound device).
inside() {
  chroot "$ROOT" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive ${DISPLAY_INSIDE:+DISPLAY=$DISPLAY_INSIDE} /bin/sh -c 'cd /tmp && "$@"' sh "$@"
}
timed "unpacking the root"

# ---- Installing from the archive alone ----------------------------------------
if inside apt-get update -qq >"$ROOT/tmp/apt.log" 2>&1 &&
   inside apt-get install -y -qq "$package" >>"$ROOT/tmp/apt.log" 2>&1; then
  pass "apt-get install $(basename "$DEB") resolves from the archive"
else
  fail "apt-get install:"; tail -n 30 "$ROOT/tmp/apt.log"; exit 1
fi
timed "apt-get update and install"

# expect RC WHAT FILE: the last command's exit code and its output.
expect() {
  if [ "$1" -eq "$2" ]; then pass "$3 returns $2"; else fail "$3 returned $1, expected $2:"; sed 's/^/    /' "$4"; fi
}
finished() {  # finished FILE WHAT
  if grep -qxF "Demo finished. I hope that you enjoyed it." "$1"; then pass "$2 finishes"
  else fail "$2 did not finish:"; sed 's/^/    /' "$1"; fi
}

out=$ROOT/tmp/out
inside timeout 120 velmora --version >"$out" 2>&1; expect $? 0 "velmora --version" "$out"
inside timeout 120 velmora --help >"$out" 2>&1; expect $? 0 "velmora --help" "$out"
if grep -qF /usr/share/velmora "$out"; then pass "--help names /usr/share/velmora"; else fail "--help does not name /usr/share/velmora"; fi
if inside sh -c 'gzip -dc /usr/share/man/man6/velmora.6.gz | grep -q "usr/share/velmora"'; then
  pass "the manual page is installed and names /usr/share/velmora"
else
  fail "no manual page naming /usr/share/velmora"
fi

SMALL="--headless --mode 320x200 --fps 30 --duration 2"
# shellcheck disable=SC2086
inside timeout 120 velmora $SMALL >"$out" 2>&1; expect $? 0 "a headless run" "$out"; finished "$out" "the headless run"

# gl headless: frames through Mesa, or the one line saying why gl cannot be
# used, with exit 10; never an abort.
# shellcheck disable=SC2086
inside timeout 120 velmora $SMALL --compositor gl >"$out" 2>&1; rc=$?
if [ $rc -eq 0 ] && grep -qxF "Demo finished. I hope that you enjoyed it." "$out"; then
  pass "a headless run through gl draws its frames"
elif [ $rc -eq 10 ] && [ "$(grep -c '^ERROR: The gl compositor cannot be used: ' "$out")" -eq 1 ] &&
     [ "$(grep -c '^ERROR' "$out")" -eq 1 ]; then
  pass "a headless run through gl is refused in one line: $(grep '^ERROR' "$out")"
else
  fail "a headless run through gl returned $rc:"; sed 's/^/    /' "$out"
fi
timed "headless runs"

for video in run.mkv run.mp4 run.webm; do
  # shellcheck disable=SC2086
  inside timeout 120 velmora --headless --mode 320x200 --fps 30 --duration 1 --record "$video" >"$out" 2>&1
  expect $? 0 "recording $video" "$out"
  if [ -s "$ROOT/tmp/$video" ]; then pass "$video written"; else fail "no $video"; fi
done
timed "recordings"

# A window on the host's Xvfb, its socket shared with the root.
exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 640x480x24 -nolisten tcp >"$ROOT/tmp/xvfb.log" 2>&1 &
xvfb=$!
if read -r -t 20 -u "$displayfd" number && mount_into /tmp/.X11-unix --bind /tmp/.X11-unix; then
  DISPLAY_INSIDE=:$number inside timeout 120 velmora --mode 320x200 --duration 2 >"$out" 2>&1
  expect $? 0 "a window run on Xvfb" "$out"
  finished "$out" "the window run"
  if grep -qE "^(ALSA lib|AL lib)" "$out"; then fail "the sound libraries speak for themselves:"; sed 's/^/    /' "$out"
  else pass "the window run without a sound card prints no library noise"; fi
else
  fail "Xvfb did not start or its socket could not be shared"; cat "$ROOT/tmp/xvfb.log"
fi
timed "the window run"

# ---- Purged, nothing of it is left --------------------------------------------
inside dpkg-query -L velmora >"$ROOT/tmp/files" 2>&1
if inside apt-get purge -y -qq velmora >"$out" 2>&1; then pass "apt-get purge velmora"; else fail "apt-get purge:"; cat "$out"; fi
left=$(while read -r path; do [ -f "$ROOT$path" ] && echo "$path"; done <"$ROOT/tmp/files")
for folder in /usr/share/velmora /usr/share/doc/velmora; do [ -e "$ROOT$folder" ] && left+=" $folder"; done
if [ -z "$left" ]; then pass "the purge leaves none of its files"; else fail "left after the purge: $left"; fi
timed "the purge"

echo "time: the clean-root test took $((SECONDS - started)) s"
if [ "$FAILURES" -eq 0 ]; then echo "all checks passed"; exit 0; fi
echo "$FAILURES check(s) failed"; exit 1
