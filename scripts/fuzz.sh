#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the fuzz tree (clang, libFuzzer, ASan and UBSan) and runs fuzz targets.
#
#   scripts/fuzz.sh [TARGET|all] [SECONDS]      defaults: all, 600
#
# TARGET is archive, chat_pose_table, chat_pose_document, text, namespace,
# marks or manifest. "all" runs every target, two at a time (FUZZ_PARALLEL overrides).
# Each target keeps a growing corpus in build-fuzz/corpus/<target>, started
# from the seeds the build writes to build-fuzz/fuzz/seeds/<target>; crash
# inputs go to build-fuzz/artifacts/<target>/ and the full output to
# build-fuzz/logs/.
# Everything stays in the build tree, which git ignores.
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:-all}
seconds=${2:-600}
parallel=${FUZZ_PARALLEL:-2}
build=build-fuzz

# Both compilers: the C legacy decoders and the C++ code must share one
# sanitizer runtime.
cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DBRINDLECOT_FUZZ=ON -DBRINDLECOT_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
read -r -a all_targets <"$build/fuzz/targets"
read -r -a options <"$build/fuzz/options"

if [[ $target == all ]]; then
  targets=("${all_targets[@]}")
elif [[ " ${all_targets[*]} " == *" $target "* ]]; then
  targets=("$target")
else
  echo "unknown fuzz target '$target' (known: ${all_targets[*]} all)" >&2
  exit 2
fi
cmake --build "$build" --target fuzz_seeds "${targets[@]/#/fuzz_}"

run_one() {
  local t=$1
  local corpus=$build/corpus/$t
  local log=$build/logs/$t.log
  mkdir -p "$corpus" "$build/artifacts/$t" "$build/logs"
  echo "fuzz_$t: running for ${seconds}s, log in $log"
  local status=0
  UBSAN_OPTIONS=print_stacktrace=1 "$build/bin/fuzz_$t" "${options[@]}" \
    -max_total_time="$seconds" -artifact_prefix="$build/artifacts/$t/" \
    "$corpus" "$build/fuzz/seeds/$t" >"$log" 2>&1 || status=$?
  local files
  files=$(find "$corpus" -type f | wc -l)
  echo "fuzz_$t: exit $status, corpus $files files;" \
    "$(grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$log" | tr '\n' ' ')"
  if ((status != 0)); then
    echo "fuzz_$t: FAILED, see $log; artifacts in $build/artifacts/$t/" >&2
  fi
  return "$status"
}

failed=0
running=0
for t in "${targets[@]}"; do
  if ((running >= parallel)); then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run_one "$t" &
  running=$((running + 1))
done
while ((running > 0)); do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
