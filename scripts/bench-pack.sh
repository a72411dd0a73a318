#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# brindlecot-zev extract and pack against tar and zstd on the same files:
# the "eight" set of scripts/bench-check.sh (8 archives of 2,000 entries of
# 64 KiB of text; the archives hold the same keys), every copy extracted
# once into a folder of 16,000 files (1 GiB), one folder per archive.
#
#   extract   brindlecot-zev extract --all-copies SET -C OUT
#   untar     zstd -dc SET.tar.zst | tar -xf - -C OUT     (the same files)
#   pack      brindlecot-zev pack FOLDER -o OUT.zev          (level 3; one archive
#             whose namespaces are the archive folders' paths)
#   tar       tar -cf - FOLDER | zstd -3 -T2 > OUT.tar.zst
#
# Wall and CPU time, and peak RSS, from /usr/bin/time: the median of RUNS
# runs, the commands taking turns. Outputs are removed between runs.
#
#   scripts/bench-pack.sh [BUILD_DIR] [DATA_DIR]   (build-bench, BUILD_DIR/check-data)
#
# Environment: RUNS (default 5). Needs the sets of scripts/bench-check.sh.
set -euo pipefail

build=${1:-build-bench}
data=${2:-$build/check-data}
runs=${RUNS:-5}
zev=${ZEV:-$build/bin/brindlecot-zev}
set=$data/eight/archives
work=$data/pack-work
[[ -d $set ]] || { echo "make the sets first: scripts/bench-check.sh" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
# The folder both packers read, and the tar that untar reads.
"$zev" extract --all-copies "$set" -C "$work/folder" >/dev/null
# One archive from all of it: the per-archive manifests would be files that
# name no key there.
rm -f "$work"/folder/*/.zev-manifest.json
tar -cf - -C "$work" folder | zstd -3 -T2 -q >"$work/folder.tar.zst"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
out=$work/times
: >"$out"
for ((r = 0; r < runs; r++)); do
  rm -rf "$work/x" && mkdir "$work/x"
  /usr/bin/time -f "extract %e %U %S %M" -a -o "$out" "$zev" extract --all-copies "$set" -C "$work/x/out" >/dev/null
  rm -rf "$work/x" && mkdir -p "$work/x/out"
  /usr/bin/time -f "untar %e %U %S %M" -a -o "$out" \
    sh -c 'zstd -dc -q "$1" | tar -xf - -C "$2"' sh "$work/folder.tar.zst" "$work/x/out"
  rm -f "$work/p.zev" "$work/p.tar.zst"
  /usr/bin/time -f "pack %e %U %S %M" -a -o "$out" "$zev" pack "$work/folder" -o "$work/p.zev" >/dev/null
  /usr/bin/time -f "tar %e %U %S %M" -a -o "$out" \
    sh -c 'tar -cf - -C "$1" folder | zstd -3 -T2 -q > "$2"' sh "$work" "$work/p.tar.zst"
done
for cmd in extract untar pack tar; do
  wall=$(awk -v c=$cmd '$1 == c { print $2 }' "$out" | median)
  cpu=$(awk -v c=$cmd '$1 == c { print $3 + $4 }' "$out" | median)
  rss=$(awk -v c=$cmd '$1 == c { print $5 }' "$out" | median)
  printf '%-8s wall %6.2f s  cpu %6.2f s  peak RSS %8d KiB\n' "$cmd" "$wall" "$cpu" "$rss"
done
printf 'sizes: p.zev %d bytes, p.tar.zst %d bytes\n' "$(stat -c %s "$work/p.zev")" "$(stat -c %s "$work/p.tar.zst")"
