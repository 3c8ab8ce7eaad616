#!/usr/bin/env bash
# The replay's picture check on a small frame (one run of one frame at one
# thread), not its timing:
#   llvmpipe_replay_check.sh within PROGRAM     the replay agrees with the reference
#   llvmpipe_replay_check.sh refused PROGRAM    with the lighting of the floor left
#                                               out of llvmpipe's frame, the check
#                                               refuses it (exit 1)
# Exits 77 (skipped) where the program finds no EGL context.
set -u
expect=$1 program=$2
arguments=(--mode 320x200 --threads 1 --runs 1 --frames 1)
[ "$expect" = refused ] && arguments+=(--omit-request 1)
output=$("$program" "${arguments[@]}")
status=$?
printf '%s\n' "$output"
[ $status -eq 77 ] && exit 77
case $expect in
  within)
    [ $status -eq 0 ] && grep -q ': within$' <<<"$output" && exit 0 ;;
  refused)
    [ $status -eq 1 ] && grep -q ': OUT OF TOLERANCE$' <<<"$output" && exit 0 ;;
esac
echo "FAILED: exit code $status, the check's verdict not the one expected ($expect)"
exit 1
