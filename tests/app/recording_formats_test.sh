#!/usr/bin/env bash
# What each video format gives beyond its frames: the .mp4's index before its
# data, picture and sound starting together (within 1 ms of the WAV) in all
# three formats, the .mkv's FLAC equal to the WAV, every K-th frame at F/K
# frames a second, and odd sides padded to even ones with every pixel kept.
. "$(dirname "$0")/test_lib.sh"
VELMORA=$(realpath "$VELMORA")
for tool in ffmpeg ffprobe python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 0; }
done
SMALL=(--headless --mode 320x200 --fps 30)

"$VELMORA" "${SMALL[@]}" --duration 2 --record "$SCRATCH/run.mp4" >/dev/null 2>&1
expect_rc $? 0 "a run recording run.mp4"
# The index (moov) before the data (mdat), so that a browser plays while the file arrives.
boxes=$(python3 -c "
import struct, sys
data = open(sys.argv[1], 'rb').read()
at, names = 0, []
while at + 8 <= len(data):
    size, name = struct.unpack('>I4s', data[at:at + 8])
    names.append(name.decode('latin-1'))
    at += size if size >= 8 else len(data)
print(' '.join(names))" "$SCRATCH/run.mp4")
case " $boxes " in
  *" moov "*" mdat "*) pass "mp4: the index comes first ($boxes)" ;;
  *) fail "mp4: boxes in the order '$boxes', not moov before mdat" ;;
esac

# --- Sound and picture start together: the first frame at 0, the sound within
# 1 ms of the WAV from 0 (the first bounce at about 4.2 s is what is matched).
"$VELMORA" "${SMALL[@]}" --duration 5 --record-every 1000 --record "$SCRATCH/sync-frames" >/dev/null 2>&1
for extension in mkv mp4 webm; do
  file=$SCRATCH/sync.$extension
  "$VELMORA" "${SMALL[@]}" --duration 5 --record "$file" >/dev/null 2>&1
  video_start=$(ffprobe -v error -select_streams v -show_entries stream=start_time -of csv=p=0 "$file")
  ffmpeg -v error -y -copyts -i "$file" -map 0:a -af aresample=async=1:first_pts=0 -f s16le -ac 2 -ar 48000 "$SCRATCH/sync.raw"
  lag=$(python3 "$(dirname "$0")/sound_offset.py" "$SCRATCH/sync-frames/sound.wav" "$SCRATCH/sync.raw")
  if awk "BEGIN {exit !($video_start == 0 && ${lag:-999} >= -48 && ${lag:-999} <= 48)}"; then
    pass "$extension: the picture starts at 0, the sound $lag samples from the WAV"
  else
    fail "$extension: the picture starts at $video_start s, the sound ${lag:-?} samples from the WAV"
  fi
done
# The .mkv's FLAC holds exactly the WAV's samples.
ffmpeg -v error -i "$SCRATCH/sync.mkv" -map 0:a -f s16le - >"$SCRATCH/sync.raw"
if python3 -c "
import sys, wave
w = wave.open(sys.argv[1])
sys.exit(w.readframes(w.getnframes()) != open(sys.argv[2], 'rb').read())" "$SCRATCH/sync-frames/sound.wav" "$SCRATCH/sync.raw"; then
  pass "mkv: the FLAC holds exactly the WAV's samples"
else
  fail "mkv: the FLAC differs from the WAV"
fi

# --- Every K-th frame into a video file: F/K frames a second, the run's length.
"$VELMORA" "${SMALL[@]}" --duration 2 --record "$SCRATCH/all-frames" >/dev/null 2>&1
count=$(cd "$SCRATCH/all-frames" && ls frame-*.png | wc -l)
"$VELMORA" "${SMALL[@]}" --duration 2 --record-every 2 --record "$SCRATCH/every.mkv" >/dev/null 2>&1
rate=$(ffprobe -v error -select_streams v -show_entries stream=avg_frame_rate,nb_read_frames -count_frames -of csv=p=0 "$SCRATCH/every.mkv")
half=$(( (count + 1) / 2 ))
duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$SCRATCH/every.mkv")
if [ "$rate" = "15/1,$half" ] && awk "BEGIN {d = $duration - $half / 15; exit !(d > -1/15 && d < 2/15)}"; then
  pass "mkv every 2nd frame: $half frames at 15 fps, $duration s"
else
  fail "mkv every 2nd frame: '$rate' over $duration s, expected 15/1,$half over $half/15 s"
fi

# --- Odd sides: 4:2:0 files padded to even ones, every pixel kept; the .mkv exact.
odd=(--headless --mode 321x201 --fps 30 --duration 1)
"$VELMORA" "${odd[@]}" --record "$SCRATCH/odd-frames" >/dev/null 2>&1
for target in "mkv 321,201" "mp4 322,202" "webm 322,202"; do
  set -- $target
  "$VELMORA" "${odd[@]}" --record "$SCRATCH/odd.$1" >/dev/null 2>&1
  size=$(ffprobe -v error -select_streams v -show_entries stream=width,height -of csv=p=0 "$SCRATCH/odd.$1")
  min=$(ffmpeg -hide_banner -nostats -i "$SCRATCH/odd.$1" -framerate 30 -pattern_type glob -i "$SCRATCH/odd-frames/frame-*.png" \
          -lavfi "[0:v]format=rgb24,crop=321:201:0:0,settb=1/30,setpts=N[a];[1:v]format=rgb24,settb=1/30,setpts=N[b];[a][b]psnr" -f null - 2>&1 | sed -n 's/.*PSNR.* min:\(inf\|[0-9.][0-9.]*\).*/\1/p')
  if [ "$size" = "$2" ] && { [ "$min" = inf ] || awk "BEGIN {exit !(${min:-0} >= 35)}"; }; then
    pass "$1 at 321x201: $size, every pixel kept (PSNR min $min)"
  else
    fail "$1 at 321x201: $size (expected $2), PSNR min '$min'"
  fi
done
finish
