#!/usr/bin/env bash
# Data files that are missing, broken, lying about their size or not files at
# all: the demo refuses them with one line and an exit code a script can tell
# from a good run (20), and never waits on them. A sound that cannot be loaded
# leaves the demo silent.
. "$(dirname "$0")/test_lib.sh"
export ALSOFT_DRIVERS=null
DATA="$(dirname "$VELMORA")/data"

# A data folder of links to the real files, so that one of them can be replaced.
make_data() {
  rm -rf "$SCRATCH/data"
  mkdir -p "$SCRATCH/data/Textures" "$SCRATCH/data/Sounds"
  for f in "$DATA"/Textures/* "$DATA"/Sounds/*; do
    ln -s "$f" "$SCRATCH/data/${f#"$DATA"/}"
  done
}

run() {  # run NAME: output in $SCRATCH/NAME.out, exit code in $rc
  timeout 120 "$VELMORA" --headless --mode 320x200 --fps 10 --duration 1 --data "$SCRATCH/data" \
    >"$SCRATCH/$1.out" 2>&1
  rc=$?
}

# 65 bytes: a PNG header claiming 16384 x 16384 RGBA and an empty image stream.
huge_header='\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x40\x00\x00\x00\x40\x00\x08\x06\x00\x00\x00\xa9\xc8\x10\x84\x00\x00\x00\x08\x49\x44\x41\x54\x78\x9c\x03\x00\x00\x00\x00\x01\x48\x06\x89\xd2\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82'

for kind in missing broken huge-header named-pipe folder; do
  make_data
  picture="$SCRATCH/data/Textures/floor.png"
  rm "$picture"
  case $kind in
    broken) head -c 100 "$DATA/Textures/floor.png" >"$picture" ;;
    huge-header) printf "$huge_header" >"$picture" ;;
    named-pipe) mkfifo "$picture" ;;
    folder) mkdir "$picture" ;;
  esac
  run "$kind"
  expect_rc "$rc" 20 "a run with a $kind floor picture"
  expect_line "$SCRATCH/$kind.out" "ERROR: ERROR: Could not open texture file: Textures/floor.png"
  if [ "$(grep -c '^ERROR' "$SCRATCH/$kind.out")" -ne 1 ]; then
    fail "expected one ERROR line for a $kind picture:"; cat "$SCRATCH/$kind.out"
  fi
done

for kind in named-pipe truncated; do
  make_data
  sound="$SCRATCH/data/Sounds/bounce.aiff"
  rm "$sound"
  case $kind in
    named-pipe) mkfifo "$sound" ;;
    truncated) head -c 40 "$DATA/Sounds/bounce.aiff" >"$sound" ;;
  esac
  run "sound-$kind"
  expect_rc "$rc" 0 "a run with a $kind sound"
  expect_line "$SCRATCH/sound-$kind.out" "Could not load sound file: Sounds/bounce.aiff. Will have to live in silence..."
  expect_line "$SCRATCH/sound-$kind.out" "Demo finished. I hope that you enjoyed it."
done
finish
