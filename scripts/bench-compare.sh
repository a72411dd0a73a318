#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Whole-process comparison on the largest chat pose table (65,535 tokens and
# 65,535 poses, zstd-compressed in one archive):
#
#   tool      brindlecot-tools ARCHIVE --limit 100000 > /dev/null
#   baseline  zstd -dc LISTING.zst | LC_ALL=C sort > /dev/null
#
# LISTING is the tool's own full listing of that table, shuffled and
# compressed with zstd -19: the baseline decompresses and sorts the same
# lines that the tool decodes, sorts and prints. hyperfine runs both commands
# in several rounds within one session, alternating which goes first; the
# figures are the medians over all runs of each command, and the ratio of
# the tool's median to the baseline's. The tool's peak resident set size is
# the median of several runs under /usr/bin/time.
#
# Wall time on a shared machine moves with the load; instruction counts do
# not. So the script first counts, under callgrind (Debian's valgrind), the
# instructions of the tool and of each process of the baseline (zstd and
# sort, run as the same pipeline), and gives their ratio.
#
#   scripts/bench-compare.sh [BUILD_DIR]          (default build-bench)
#
# Environment: ROUNDS (default 6), RUNS per command and round (10), WARMUP
# runs per command and round (3), RSS_RUNS (9), ROUNDS=0 for the
# instruction counts and peak RSS alone. OTHER_TOOL=PATH adds a third
# command, another brindlecot-tools build run the same way (for example one
# from before a change), to every round. Results stay in
# BUILD_DIR/bench-compare/.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-bench}"
rounds="${ROUNDS:-6}"
runs="${RUNS:-10}"
warmup="${WARMUP:-3}"
rss_runs="${RSS_RUNS:-9}"
# The goals: at most the baseline's instructions, at most 0.6 of its wall
# time, and within 20 MiB.
instructions_goal=1.0
ratio_goal=0.6
rss_goal_kib=$((20 * 1024))

for tool in hyperfine jq zstd shuf valgrind; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (see docs/performance.md)" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing: apt-get install time" >&2; exit 2; }

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRINDLECOT_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target brindlecot-tools make_bench_archive >/dev/null

work="$build/bench-compare"
rm -rf "$work"
mkdir -p "$work"
tool="$build/bin/brindlecot-tools"
archive="$work/largest.zev"
listing="$work/listing.zst"

"$build/bin/make_bench_archive" table "$archive"
"$tool" "$archive" --limit 100000 >"$work/listing.txt"
rows=$(($(wc -l <"$work/listing.txt") - 1))
# Shuffled with a fixed source of randomness, so every run sorts the same input.
shuf --random-source="$archive" "$work/listing.txt" | zstd -19 -q -f -o "$listing"
rm "$work/listing.txt"

tool_cmd="$tool $archive --limit 100000 > /dev/null"
sort_cmd="zstd -dc $listing | LC_ALL=C sort > /dev/null"
other=()
if [ -n "${OTHER_TOOL:-}" ]; then
  cmp -s <("$OTHER_TOOL" "$archive" --limit 100000) <("$tool" "$archive" --limit 100000) ||
    { echo "OTHER_TOOL prints a different listing" >&2; exit 2; }
  other=(-n other "$OTHER_TOOL $archive --limit 100000 > /dev/null")
fi

echo "archive:  $archive ($(stat -c %s "$archive") bytes), $rows listing rows"
echo "listing:  $listing ($(stat -c %s "$listing") bytes)"
echo "machine:  $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg) at start"
echo "rounds:   $rounds, each with $warmup warm-up and $runs timed runs per command"
echo

# Instructions executed, from a callgrind profile's totals.
instructions() { awk '/^(summary|totals):/ { print $2; exit }' "$1"; }
callgrind() {  # callgrind OUT COMMAND...: count the command's instructions into OUT
  valgrind --tool=callgrind --callgrind-out-file="$1" "${@:2}" 2>/dev/null
}
callgrind "$work/tool.callgrind" "$tool" "$archive" --limit 100000 >/dev/null
callgrind "$work/zstd.callgrind" zstd -dc "$listing" |
  LC_ALL=C callgrind "$work/sort.callgrind" sort >/dev/null
tool_ir=$(instructions "$work/tool.callgrind")
zstd_ir=$(instructions "$work/zstd.callgrind")
sort_ir=$(instructions "$work/sort.callgrind")
pipeline_ir=$((zstd_ir + sort_ir))
ir_ratio=$(awk -v a="$tool_ir" -v b="$pipeline_ir" 'BEGIN { printf "%.2f", a / b }')
mir() { awk -v n="$1" 'BEGIN { printf "%.1f M", n / 1e6 }'; }
echo "instructions (callgrind):"
echo "  tool      $(mir "$tool_ir")"
echo "  baseline  $(mir "$pipeline_ir") = zstd $(mir "$zstd_ir") + sort $(mir "$sort_ir")"
echo "  tool / baseline = $ir_ratio (goal at most $instructions_goal)"
echo

for ((round = 1; round <= rounds; round++)); do
  # Alternate the order, so neither command always runs on a warmer machine.
  if ((round % 2 == 1)); then
    order=(-n tool "$tool_cmd" -n baseline "$sort_cmd" "${other[@]}")
  else
    order=("${other[@]}" -n baseline "$sort_cmd" -n tool "$tool_cmd")
  fi
  hyperfine --style none --warmup "$warmup" --runs "$runs" \
    --export-json "$work/round-$round.json" "${order[@]}" >/dev/null
  jq -r --arg round "$round" '.results[] | .command as $c | .times[] | "\($round) \($c) \(.)"' \
    "$work/round-$round.json" >>"$work/times.txt"
  printf 'round %d: tool median %.1f ms, baseline median %.1f ms\n' "$round" \
    "$(jq '.results[] | select(.command == "tool") | .median * 1000' "$work/round-$round.json")" \
    "$(jq '.results[] | select(.command == "baseline") | .median * 1000' "$work/round-$round.json")"
done

median() {  # median of the numbers on standard input
  sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
for ((i = 0; i < rss_runs; i++)); do
  /usr/bin/time -f '%M' -o "$work/rss-$i.txt" "$tool" "$archive" --limit 100000 >/dev/null
done
rss_kib=$(cat "$work"/rss-*.txt | median)

echo
echo "instructions: tool / baseline = $ir_ratio (goal at most $instructions_goal)"
time_met=
if ((rounds > 0)); then
  tool_median=$(awk '$2 == "tool" { print $3 }' "$work/times.txt" | median)
  sort_median=$(awk '$2 == "baseline" { print $3 }' "$work/times.txt" | median)
  ratio=$(awk -v a="$tool_median" -v b="$sort_median" 'BEGIN { printf "%.2f", a / b }')
  printf 'tool:      median %.1f ms over %d runs\n' "$(awk -v t="$tool_median" 'BEGIN { print t * 1000 }')" \
    "$(awk '$2 == "tool"' "$work/times.txt" | wc -l)"
  printf 'baseline:  median %.1f ms over %d runs\n' "$(awk -v t="$sort_median" 'BEGIN { print t * 1000 }')" \
    "$(awk '$2 == "baseline"' "$work/times.txt" | wc -l)"
  echo "ratio:     $ratio (tool median / baseline median; goal at most $ratio_goal)"
  awk -v r="$ratio" -v g="$ratio_goal" 'BEGIN { exit !(r <= g) }' && time_met=1
fi
if ((${#other[@]})); then
  callgrind "$work/other.callgrind" "$OTHER_TOOL" "$archive" --limit 100000 >/dev/null
  other_ir=$(instructions "$work/other.callgrind")
  printf 'other:     %s instructions; tool / other = %.2f\n' "$(mir "$other_ir")" \
    "$(awk -v a="$tool_ir" -v b="$other_ir" 'BEGIN { print a / b }')"
  if ((rounds > 0)); then
    other_median=$(awk '$2 == "other" { print $3 }' "$work/times.txt" | median)
    printf 'other:     median %.1f ms over %d runs; tool / other = %.2f\n' \
      "$(awk -v t="$other_median" 'BEGIN { print t * 1000 }')" "$(awk '$2 == "other"' "$work/times.txt" | wc -l)" \
      "$(awk -v a="$tool_median" -v b="$other_median" 'BEGIN { print a / b }')"
  fi
  for ((i = 0; i < rss_runs; i++)); do
    /usr/bin/time -f '%M' -o "$work/other-rss-$i.txt" "$OTHER_TOOL" "$archive" --limit 100000 >/dev/null
  done
  printf 'other peak RSS: median %s KiB\n' "$(cat "$work"/other-rss-*.txt | median)"
fi
printf 'peak RSS:  median %s KiB = %.1f MiB over %d runs (goal at most 20 MiB)\n' "$rss_kib" \
  "$(awk -v k="$rss_kib" 'BEGIN { print k / 1024 }')" "$rss_runs"
echo
awk -v r="$ir_ratio" -v g="$instructions_goal" 'BEGIN { exit !(r <= g) }' &&
  echo "instruction goal: met" || echo "instruction goal: NOT met"
if ((rounds > 0)); then
  [ -n "$time_met" ] && echo "time goal: met" || echo "time goal: NOT met"
fi
((rss_kib <= rss_goal_kib)) && echo "memory goal: met" || echo "memory goal: NOT met"
