#!/usr/bin/env bash
# Recording a headless run as a person would: relative paths from a scratch
# folder, exactly the frames asked for, the same bytes whatever the encoder
# thread count, a WAV that Python's wave and sox read, video files that decode
# to those frames (recording_formats_test.sh checks the rest of what each format
# gives), the progress line on a terminal only, and the failures: a target that
# cannot be written or is taken by another run, a name we do not write, a disk
# that fills up, threads refused, and runs ended by a signal.
. "$(dirname "$0")/test_lib.sh"
VELMORA=$(realpath "$VELMORA")
DATA=$(dirname "$VELMORA")/data
for tool in ffmpeg ffprobe soxi sox script python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 0; }
done
SMALL=(--headless --mode 320x200 --fps 30)

frames_in() { (cd "$1" && ls frame-*.png 2>/dev/null); }
# Shown frames of a recorded run: at 30 fps each is followed by 1600 samples.
shown_frames() { echo $(( $(soxi -s "$1/sound.wav") / 1600 )); }
no_temporaries() {
  if [ -z "$(find "$1" -name '.*.part' -o -name '.*.lock')" ]; then pass "no temporary files left in $(basename "$1")"; else fail "temporary files left: $(find "$1" -name '.*.part')"; fi
}

# --- Paths as the user gave them: relative to the folder the program starts in.
start=$SCRATCH/start
mkdir -p "$start"
data_relative=$(realpath --relative-to="$start" "$DATA")
(cd "$start" && "$VELMORA" "${SMALL[@]}" --duration 3 --record frames --record-every 7 --data "$data_relative" \
  >"$SCRATCH/relative.out" 2>&1)
expect_rc $? 0 "a run recording into ./frames"
if [ -f "$start/frames/sound.wav" ] && [ ! -e "$DATA/frames" ]; then
  pass "the frames went into the start folder"
else
  fail "no frames in $start/frames:"; ls -la "$start" "$DATA" | head -20
fi
total=$(shown_frames "$start/frames")
expected=$(for ((i = 0; i < total; i += 7)); do printf 'frame-%05d.png\n' "$i"; done)
if [ "$total" -gt 40 ] && [ "$(frames_in "$start/frames")" = "$expected" ]; then
  pass "exactly the frames 0, 7, 14, … of $total shown"
else
  fail "recorded frames are not every 7th of $total:"; frames_in "$start/frames" | head -20
fi
no_temporaries "$start/frames"
colour_type=$(od -An -tu1 -j25 -N1 "$start/frames/frame-00007.png" | tr -d ' ')
if [ "$colour_type" = 2 ]; then pass "frames are opaque RGB"; else fail "frame colour type $colour_type, not RGB (2)"; fi

# --- The sound: 16-bit PCM that Python's wave module and sox read without a word.
wav=$start/frames/sound.wav
if python3 -c "import sys, wave; w = wave.open(sys.argv[1]); sys.exit((w.getsampwidth(), w.getnchannels(), w.getframerate()) != (2, 2, 48000))" "$wav"; then
  pass "Python's wave reads sound.wav: 16-bit 48 kHz stereo"
else
  fail "Python's wave refuses sound.wav or finds another format"
fi
sox_said=$(sox "$wav" -n stat 2>&1 >/dev/null | grep -i warn)
if [ -z "$sox_said" ] && [ "$(soxi -b "$wav")" = 16 ] && [ "$(soxi -e "$wav")" = "Signed Integer PCM" ]; then
  pass "sox reads sound.wav as 16-bit signed PCM without a warning"
else
  fail "sox on sound.wav: $(soxi -b "$wav") bits, $(soxi -e "$wav"), '$sox_said'"
fi

# --- The same bytes whatever the number of encoder threads.
"$VELMORA" "${SMALL[@]}" --duration 7 --record-every 4 --record "$SCRATCH/one" --record-threads 1 >/dev/null 2>&1
"$VELMORA" "${SMALL[@]}" --duration 7 --record-every 4 --record "$SCRATCH/many" --record-threads 6 >/dev/null 2>&1
if diff -r "$SCRATCH/one" "$SCRATCH/many" >/dev/null && [ -s "$SCRATCH/one/sound.wav" ]; then
  pass "1 and 6 encoder threads give byte-identical frames and sound"
else
  fail "the encoder thread count changed the recording"
fi

# --- Video files against the frames of the same run.
"$VELMORA" "${SMALL[@]}" --duration 2 --record "$SCRATCH/video-frames" >/dev/null 2>&1
count=$(frames_in "$SCRATCH/video-frames" | wc -l)
raw_frames() { ffmpeg -v error -framerate 30 -pattern_type glob -i "$SCRATCH/video-frames/frame-*.png" -f rawvideo -pix_fmt rgb24 - | md5sum; }
# extension, smallest PSNR (dB) of any frame against the PNG frames, or "exact"
for target in "mkv exact" "mp4 38" "webm 35"; do
  set -- $target
  file=$SCRATCH/run.$1
  (cd "$SCRATCH" && "$VELMORA" "${SMALL[@]}" --duration 2 --record "run.$1" >"$SCRATCH/$1.out" 2>&1)
  expect_rc $? 0 "a run recording run.$1"
  frames=$(ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames,width,height -of csv=p=0 "$file")
  if [ "$frames" = "320,200,$count" ]; then pass "$1: $count frames of 320x200"; else fail "$1: '$frames', expected 320,200,$count"; fi
  duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$file")
  if awk "BEGIN {d = $duration - $count / 30; exit !(d > -1/30 && d < 2/30)}"; then
    pass "$1: lasts $duration s"
  else
    fail "$1: lasts $duration s, expected $count frames at 30 fps"
  fi
  sound=$(ffprobe -v error -select_streams a -show_entries stream=sample_rate,channels -of csv=p=0 "$file")
  if [ "$sound" = "48000,2" ]; then pass "$1: 48 kHz stereo sound"; else fail "$1: sound '$sound'"; fi
  tags=$(ffprobe -v error -select_streams v -show_entries stream=color_primaries,color_transfer -of csv=p=0 "$file")
  if [ "$tags" = "iec61966-2-1,bt709" ]; then pass "$1: tagged sRGB"; else fail "$1: colour tags '$tags', not sRGB"; fi
  cfr=$(ffmpeg -v error -i "$file" -vsync cfr -f null - -progress - 2>&1 | sed -n 's/^frame=//p' | tail -n 1)
  if [ "$cfr" = "$count" ]; then pass "$1: $count frames at a constant rate too"; else fail "$1: $cfr frames at a constant rate, expected $count"; fi
  if [ "$2" = exact ]; then
    if [ "$(ffmpeg -v error -i "$file" -f rawvideo -pix_fmt rgb24 - | md5sum)" = "$(raw_frames)" ]; then
      pass "$1 decodes to exactly the recorded frames"
    else
      fail "$1 does not decode to the recorded frames"
    fi
  else
    min=$(ffmpeg -hide_banner -nostats -i "$file" -framerate 30 -pattern_type glob -i "$SCRATCH/video-frames/frame-*.png" \
            -lavfi "[0:v][1:v]psnr" -f null - 2>&1 | sed -n 's/.*PSNR.* min:\([0-9.]*\).*/\1/p')
    if awk "BEGIN {exit !(${min:-0} >= $2)}"; then pass "$1: every frame within $2 dB PSNR (min $min)"; else fail "$1: a frame at $min dB PSNR, below $2"; fi
  fi
done
no_temporaries "$SCRATCH"

# --- The progress line: on a terminal, never in a log or pipe.
script -qec "'$VELMORA' ${SMALL[*]} --duration 2 --record '$SCRATCH/tty'" "$SCRATCH/typescript" </dev/null >/dev/null 2>&1
if ! grep -aq "Running demo." "$SCRATCH/typescript"; then
  echo "SKIP: script(1) could not run the program on a terminal here"
elif grep -aq $'\rframe [0-9]*/[0-9]*' "$SCRATCH/typescript"; then
  pass "a progress line on a terminal"
else
  fail "no progress line on a terminal"
fi
if grep -aq "frame [0-9]*/" "$SCRATCH/relative.out"; then fail "progress in a log:"; cat "$SCRATCH/relative.out"; else pass "no progress in a log"; fi

# --- Failures: one clear line and the team's exit codes.
touch "$SCRATCH/plain-file"
for target in "$SCRATCH/plain-file/frames" "$SCRATCH/plain-file/run.mkv"; do
  "$VELMORA" "${SMALL[@]}" --duration 2 --record "$target" >"$SCRATCH/unwritable.out" 2>&1
  expect_rc $? 10 "recording into $target"
  if [ "$(wc -l <"$SCRATCH/unwritable.out")" -eq 1 ] && grep -q "^ERROR: Cannot record into $SCRATCH/plain-file.*: Not a directory$" "$SCRATCH/unwritable.out"; then
    pass "one line naming the folder and the reason"
  else
    fail "expected one line naming $SCRATCH/plain-file:"; cat "$SCRATCH/unwritable.out"
  fi
done

# Refused before the first frame, one line each: a name of a video or picture
# file we do not write, a video target that is a folder.
mkdir -p "$SCRATCH/existing.mkv"
for case in "out.avi|.avi files are not recorded; record into a folder or a .mkv, .mp4 or .webm file" \
            "clip.GIF|.GIF files are not recorded; record into a folder or a .mkv, .mp4 or .webm file" \
            "existing.mkv|Is a directory"; do
  name=${case%%|*}
  (cd "$SCRATCH" && "$VELMORA" "${SMALL[@]}" --duration 2 --record "$name" >"$SCRATCH/refused.out" 2>&1)
  expect_rc $? 10 "recording into $name"
  if [ "$(cat "$SCRATCH/refused.out")" = "ERROR: Cannot record into $SCRATCH/$name: ${case#*|}" ]; then
    pass "one line: ${case#*|}"
  else
    fail "expected one line about $name:"; cat "$SCRATCH/refused.out"
  fi
done
if [ ! -e "$SCRATCH/out.avi" ] && [ ! -e "$SCRATCH/clip.GIF" ] && [ -z "$(ls -A "$SCRATCH/existing.mkv")" ]; then
  pass "nothing written for a refused name"
else
  fail "a refused name left files behind"
fi

# One run per target: a second run into the same folder or file is refused at
# once, and the first one's recording is its own.
for target in "$SCRATCH/shared" "$SCRATCH/shared.mkv"; do
  "$VELMORA" "${SMALL[@]}" --duration 600 --record "$target" >"$SCRATCH/first.out" 2>&1 &
  first=$!
  for _ in $(seq 100); do [ -n "$(find "$SCRATCH" -maxdepth 2 -name '.*.part' 2>/dev/null)" ] && break; sleep 0.1; done
  "$VELMORA" "${SMALL[@]}" --duration 2 --record "$target" >"$SCRATCH/second.out" 2>&1
  expect_rc $? 10 "a second run into $(basename "$target")"
  expect_line "$SCRATCH/second.out" "ERROR: Cannot record into $target: another run is recording into it"
  kill -TERM $first
  wait $first
  expect_rc $? 143 "the first run into $(basename "$target")"
done
no_temporaries "$SCRATCH"

# Threads the system refuses: the frame writer makes do with fewer. (Not under
# AddressSanitizer, which cannot start within a limit on address space.)
if ldd "$VELMORA" 2>/dev/null | grep -q libasan; then
  echo "SKIP: a limit on address space under AddressSanitizer"
else
  (ulimit -v 500000; "$VELMORA" "${SMALL[@]}" --duration 1 --threads 1 --record-threads 64 --record "$SCRATCH/few-threads" >"$SCRATCH/threads.out" 2>&1)
  rc=$?
  if [ "$rc" -eq 0 ] && [ -s "$SCRATCH/few-threads/frame-00000.png" ]; then
    pass "64 encoder threads under a 500 MB limit: the run records with fewer"
  elif [ "$rc" -eq 10 ] && [ "$(grep -c . "$SCRATCH/threads.out")" -eq 1 ]; then
    pass "64 encoder threads under a 500 MB limit: one line, exit 10"
  else
    fail "64 encoder threads under a 500 MB limit: exit $rc:"; cat "$SCRATCH/threads.out"
  fi
fi

# A full disk: a small file system of our own, where the namespace tools allow it.
mkdir -p "$SCRATCH/small"
full_disk() {  # full_disk TARGET: a run recording into a 400 KiB file system
  unshare -m sh -c "mount -t tmpfs -o size=400k tmpfs '$SCRATCH/small' && \"\$0\" \"\$@\"; rc=\$?; \
    ls -A '$SCRATCH/small' >'$SCRATCH/small.list'; for f in '$SCRATCH'/small/*.png; do [ -e \"\$f\" ] || continue; \
    ffprobe -v error \"\$f\" || echo \"broken \$f\"; done >'$SCRATCH/small.check' 2>&1; exit \$rc" \
    "$VELMORA" "${SMALL[@]}" --duration 4 --record "$1" >"$SCRATCH/full.out" 2>&1
}
if unshare -m sh -c "mount -t tmpfs tmpfs '$SCRATCH/small'" 2>/dev/null; then
  for target in "$SCRATCH/small" "$SCRATCH/small/run.mkv"; do
    full_disk "$target"
    expect_rc $? 30 "a run whose disk fills up ($(basename "$target"))"
    errors=$(grep -c "^ERROR" "$SCRATCH/full.out")
    if [ "$errors" -eq 1 ] && grep -q "^ERROR: Could not write the recording: .*: No space left on device$" "$SCRATCH/full.out"; then
      pass "the full disk is reported once"
    else
      fail "expected one line about the full disk:"; cat "$SCRATCH/full.out"
    fi
    expect_line "$SCRATCH/full.out" "Demo finished. I hope that you enjoyed it."
    if grep -q '\.part$' "$SCRATCH/small.list" || [ -s "$SCRATCH/small.check" ]; then
      fail "broken or temporary files left:"; cat "$SCRATCH/small.list" "$SCRATCH/small.check"
    else
      pass "what was written is whole"
    fi
  done
else
  echo "SKIP: cannot mount a small file system here"
fi

# A signal ends a headless run at once, like Escape without the fade-out, with
# everything written so far whole.
for signal in INT:130 TERM:143 HUP:129 QUIT:131; do
  name=${signal%%:*}
  "$VELMORA" "${SMALL[@]}" --duration 600 --record "$SCRATCH/signal-$name" >"$SCRATCH/signal.out" 2>&1 &
  program=$!
  for _ in $(seq 100); do [ -e "$SCRATCH/signal-$name/frame-00100.png" ] && break; sleep 0.1; done
  kill -"$name" $program
  wait $program
  expect_rc $? "${signal##*:}" "a run ended by SIG$name"
  expect_line "$SCRATCH/signal.out" "Demo finished. I hope that you enjoyed it."
  no_temporaries "$SCRATCH/signal-$name"
  shown=$(shown_frames "$SCRATCH/signal-$name")
  if [ "$(frames_in "$SCRATCH/signal-$name" | wc -l)" -eq "$shown" ] && [ "$shown" -lt 18000 ]; then
    pass "SIG$name: $shown frames, each with its sound"
  else
    fail "SIG$name: $(frames_in "$SCRATCH/signal-$name" | wc -l) frames for $shown frames of sound"
  fi
done

# A video file ended by a signal is whole; at a low frame rate (16 minutes of
# sound a frame) the run answers within a frame's work and its time stays
# linear in the sound (it used to be quadratic: more than 8 minutes).
for case in "HUP:129:30" "TERM:143:0.001"; do
  IFS=: read -r name code fps <<<"$case"
  file=$SCRATCH/signal-$name.mkv
  "$VELMORA" --headless --mode 320x200 --fps "$fps" --duration 31536000 --record "$file" >"$SCRATCH/signal.out" 2>&1 &
  program=$!
  for _ in $(seq 100); do [ -n "$(find "$SCRATCH" -maxdepth 1 -name ".signal-$name.mkv.*.part" -size +1k)" ] && break; sleep 0.1; done
  sleep 1
  kill -"$name" $program
  # A run that does not answer within a minute is ended.
  for _ in $(seq 600); do kill -0 $program 2>/dev/null || break; sleep 0.1; done
  kill -KILL $program 2>/dev/null
  wait $program
  rc=$?
  expect_rc $rc "$code" "a .mkv at $fps fps ended by SIG$name"
  if ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 "$file" | grep -q '^[1-9]'; then
    pass "SIG$name at $fps fps: the .mkv is whole"
  else
    fail "SIG$name at $fps fps: no whole .mkv"
  fi
done
no_temporaries "$SCRATCH"
finish
