#!/usr/bin/env bash
# Runs every fuzz target for SECONDS each from its seeds and the inputs of
# past findings (tests/fuzz/regressions/TARGET/), keeping what it
# learns in BUILD/fuzz-corpus/TARGET, and fails on the first finding (the input
# lands in BUILD/fuzz-findings/).
#     tests/fuzz/run_fuzzers.sh BUILD [SECONDS] [TARGET...]
set -u
source=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: run_fuzzers.sh BUILD [SECONDS] [TARGET...]}
seconds=${2:-30}
shift $(($# < 2 ? $# : 2))
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(picture aiff key_script command_line compositor)

mkdir -p "$build/fuzz-findings"
passed=0
failed=0
for target in "${targets[@]}"; do
  corpus="$build/fuzz-corpus/$target"
  mkdir -p "$corpus"
  inputs=("$corpus" "$build/fuzz-seeds/$target")
  [ -d "$source/regressions/$target" ] && inputs+=("$source/regressions/$target")
  echo "fuzzing $target for ${seconds} s"
  # -timeout: an input that takes longer than 10 s is a hang; -rss_limit_mb: a
  # run that needs more than 2 GiB is a finding too.
  if "$build/tests/fuzz/${target}_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$build/fuzz-findings/$target-" \
       "${inputs[@]}" >"$build/fuzz-findings/$target.log" 2>&1; then
    passed=$((passed + 1))
    grep -E '^stat::number_of_executed_units' "$build/fuzz-findings/$target.log" | sed "s/^/  $target /"
  else
    failed=$((failed + 1))
    echo "FINDING in $target:"
    tail -n 40 "$build/fuzz-findings/$target.log"
  fi
done
echo "fuzzing: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
