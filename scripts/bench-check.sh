#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# brindlecot-zev check against zstd -t on the same zstd frames, on two sets:
#
#   eight     8 archives, each of 2,000 entries of 64 KiB of text (1 GiB
#             decompressed, about 410 MB stored)
#   many      2,000 archives of 8 such entries each (the same amount, spread)
#
# The frames of every entry are also written one per file, so zstd -t tests
# exactly the bytes that check decompresses. Measured, for each set:
#
#   check       brindlecot-zev check SET            (its two workers)
#   zstd -t     zstd -t -q FRAMES/*                 (one process, sequential)
#
# CPU time (user + system), wall time, minor page faults and peak resident
# set size come from /usr/bin/time: the median of RUNS runs of each command,
# the two commands taking turns, so that both meet the same load.
#
#   scripts/bench-check.sh [BUILD_DIR] [DATA_DIR]   (build-bench, BUILD_DIR/check-data)
#
# Environment: RUNS (default 7); ZEV, another brindlecot-zev to measure (for
# example one from before a change). The sets are made once and kept.
set -euo pipefail

build=${1:-build-bench}
data=${2:-$build/check-data}
runs=${RUNS:-7}
zev=${ZEV:-$build/bin/brindlecot-zev}
make=$build/bin/make_bench_archive

make_set() {
  local name=$1 archives=$2 entries=$3
  local dir=$data/$name
  [[ -f $dir/.complete ]] && return
  rm -rf "$dir"
  mkdir -p "$dir/archives" "$dir/frames"
  for ((i = 1; i <= archives; i++)); do
    "$make" text "$entries" 65536 "$i" "$(printf '%s/archives/a%04d.zev' "$dir" "$i")" "$dir/frames"
  done
  touch "$dir/.complete"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

measure() {
  local name=$1
  local dir=$data/$name
  local out=$data/$name.times
  : >"$out"
  # zstd -t takes the frames as arguments; 16,000 names fit the argument
  # limit of Linux.
  local frames=("$dir"/frames/*.zst)
  for ((r = 0; r < runs; r++)); do
    /usr/bin/time -f "check %U %S %e %R %M" -a -o "$out" "$zev" check "$dir/archives" >/dev/null 2>&1
    /usr/bin/time -f "zstd %U %S %e %R %M" -a -o "$out" zstd -t -q "${frames[@]}"
  done
  for tool in check zstd; do
    local cpu wall faults rss
    cpu=$(awk -v t=$tool '$1 == t { print $2 + $3 }' "$out" | median)
    wall=$(awk -v t=$tool '$1 == t { print $4 }' "$out" | median)
    faults=$(awk -v t=$tool '$1 == t { print $5 }' "$out" | median)
    rss=$(awk -v t=$tool '$1 == t { print $6 }' "$out" | median)
    printf '%-6s %-6s cpu %6.2f s  wall %6.2f s  minor faults %8d  peak RSS %7d KiB\n' \
      "$name" "$tool" "$cpu" "$wall" "$faults" "$rss"
  done
}

make_set eight 8 2000
make_set many 2000 8
measure eight
measure many
