#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Peak memory and wall time of brindlecot-tools on the worst inputs the
# formats allow: the largest counts, forged sizes, a metadata block as large
# as the file, directories of 10,000 files. Prints a Markdown table; see
# docs/resource-bounds.md for the inputs and the bound they are held to.
#
#   scripts/resource-bounds.sh [BUILD_DIR]          (default build-bounds)
#
# Builds brindlecot-tools and make_bounds_inputs in BUILD_DIR, writes every
# input into a temporary directory (removed at the end; about 570 MB of disk,
# including two sparse files of 4 GiB that take 8 KiB each), and runs the tool RUNS
# times per input (default 5) under /usr/bin/time. Peak RSS is
# /usr/bin/time's %M; wall time is taken around the whole /usr/bin/time
# process. Both are medians. TOOL=PATH measures another build of the tool on
# the same inputs; BIG=1 adds an entry of 4 GiB of real content (4 GiB of
# memory per run).
#
# The bound: peak RSS at most the process baseline (the tool's --version
# run) + the input's bytes (a directory's: its *.zev files) + any
# decompressed content + any converted text (the UTF-8 of texts not stored
# as UTF-8: up to 3 bytes per windows-1252 byte) + 16 MiB.
# Backquotes in the labels are Markdown code, not command substitution.
# shellcheck disable=SC2016
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-bounds}"
runs="${RUNS:-5}"
slack_kib=$((16 * 1024))

[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing: apt-get install time" >&2; exit 2; }

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRINDLECOT_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target brindlecot-tools make_bounds_inputs >/dev/null
tool="${TOOL:-$build/bin/brindlecot-tools}"
gen="$build/bin/make_bounds_inputs"

work=$(mktemp -d "${TMPDIR:-/tmp}/resource-bounds.XXXXXX")
trap 'rm -rf "$work"' EXIT

median() {  # median of the numbers on standard input
  sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The file's length, or the total of a directory's *.zev files.
input_bytes() {
  if [ -d "$1" ]; then
    find "$1" -maxdepth 1 -type f -name '*.zev' -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'
  elif [ -e "$1" ]; then
    stat -c %s "$1"
  else
    echo 0
  fi
}

# The first line of the tool's standard error and its innermost cause, as
# one Markdown cell: colours, temporary paths and frame decorations removed.
stderr_cell() {
  local clean
  clean=$(sed -e 's/\x1b\[[0-9;]*m//g' -e "s|$work/||g" "$1")
  local first last
  first=$(printf '%s\n' "$clean" | sed -n '1p')
  last=$(printf '%s\n' "$clean" | sed -e 's/^ *//' -e 's/^[0-9]*: //' |
    grep -v -e '^$' -e '━' -e '^at ' -e '^Caused by:' | tail -n 1)
  local cell="$first"
  [ -n "$last" ] && [ "$last" != "$first" ] && cell="$first / … $last"
  [ -z "$cell" ] && cell="(empty)"
  printf '%s' "${cell//|/\\|}"
}

mib() { awk -v k="$1" 'BEGIN { m = sprintf("%.1f", k / 1024); print m == "-0.0" ? "0.0" : m }' | tr -d '\n'; }
commas() { printf '%s' "$1" | sed -e ':a' -e 's/\([0-9]\)\([0-9]\{3\}\)\($\|,\)/\1,\2\3/' -e 'ta'; }

base_kib=""
row=0
# measure LABEL INPUT CONTENT_BYTES [VAR=VALUE | nofile=N | converted=BYTES]... -- TOOL_ARGS...
measure() {
  local label="$1" input="$2" content="$3"
  shift 3
  local envs=() nofile="" converted=0
  while [ "$1" != "--" ]; do
    case "$1" in
      nofile=*) nofile="${1#nofile=}" ;;
      converted=*) converted="${1#converted=}" ;;
      *) envs+=("$1") ;;
    esac
    shift
  done
  shift
  local rss=() ms=() status=0
  for ((i = 0; i < runs; i++)); do
    local start=$EPOCHREALTIME
    (
      [ -n "$nofile" ] && ulimit -n "$nofile"
      exec env -u BRINDLECOT_LOG "${envs[@]}" /usr/bin/time -o "$work/time.txt" -f '%M %e' \
        "$tool" "$@" >/dev/null 2>"$work/stderr.txt"
    ) && status=0 || status=$?
    local end=$EPOCHREALTIME
    rss+=("$(tail -n 1 "$work/time.txt" | cut -d' ' -f1)")
    ms+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", (b - a) * 1000 }')")
  done
  local rss_kib ms_median bytes
  rss_kib=$(printf '%s\n' "${rss[@]}" | median | awk '{ printf "%d", $1 + 0.5 }')
  ms_median=$(printf '%s\n' "${ms[@]}" | median)
  bytes=$(input_bytes "$input")
  [ -z "$base_kib" ] && base_kib=$rss_kib
  local converted_kib=$(((converted + 1023) / 1024))
  local allowed=$((base_kib + (bytes + 1023) / 1024 + (content + 1023) / 1024 + converted_kib + slack_kib))
  local verdict
  if ((rss_kib > allowed)); then
    verdict="**no**: $(mib $((rss_kib - allowed))) MiB over"
  elif ((content > 0 && rss_kib > allowed - (content + 1023) / 1024)); then
    verdict="yes, with decompressed content"
  elif ((converted > 0 && rss_kib > allowed - converted_kib)); then
    verdict="yes, with converted text"
  else
    verdict="yes"
  fi
  row=$((row + 1))
  printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$row" "$label" \
    "$(commas "$bytes")" "$(commas "$rss_kib")" "$(mib $((rss_kib - base_kib)))" \
    "$ms_median" "$status" "$(stderr_cell "$work/stderr.txt")" "$verdict"
  echo "measured: $label" >&2
}

# input KIND: writes the generated input once and prints its path.
input() {
  local path="$work/$1"
  [[ "$1" == dir-* ]] || path="$path.zev"
  [ -e "$path" ] || "$gen" "$1" "$path"
  printf '%s' "$path"
}

echo "machine: $(nproc) CPUs, $(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)," \
  "load average $(cut -d' ' -f1-3 /proc/loadavg) at start, open files limit $(ulimit -n)"
echo "runs per input: $runs (medians); tool: $tool"
echo
echo '| # | input | file bytes | peak RSS KiB | over baseline MiB | wall ms | exit | standard error (first line / … innermost cause) | within bound |'
echo '|---|---|---|---|---|---|---|---|---|'

measure 'process baseline: `--version`' "" 0 -- --version
measure 'the demo directory `examples/demo`' examples/demo 0 -- examples/demo

# The largest counts.
measure 'header entry_count 71,582,788 in a 226-byte file' "$(input count-max)" 0 -- "$(input count-max)"
measure 'consistent entry_count 71,582,788: 4 GiB sparse index, table in the last record' "$(input count-max-sparse)" 0 -- "$(input count-max-sparse)"
measure 'header entry_count 71,582,789 (index size overflows)' "$(input count-overflow)" 0 -- "$(input count-overflow)"
measure '1,000,000 entries in eor/portal, table found by binary search' "$(input million-present)" 0 -- "$(input million-present)"
measure '1,000,000 entries in eor/portal, table id absent' "$(input million-absent)" 0 -- "$(input million-absent)"
measure '100,001 namespaces (4 MB of metadata), table in the last' "$(input namespaces-100k)" 0 -- "$(input namespaces-100k)"
measure 'table declaring C1 = C2 = 65,535 in 12 bytes' "$(input table-declared-only)" 0 -- "$(input table-declared-only)"
measure 'table with 65,535 complete tokens, then C2 = 65,535 and no poses' "$(input table-poses-then-truncated)" 0 -- "$(input table-poses-then-truncated)"
# 5,762,040: the decompressed size of the largest table, fixed by its generator.
measure 'largest real table (65,535 + 65,535), zstd' "$(input table-largest-zstd)" 5762040 -- "$(input table-largest-zstd)" --limit 100000
measure 'largest real table, stored uncompressed' "$(input table-largest-stored)" 0 -- "$(input table-largest-stored)" --limit 100000
measure 'densest table: 65,535 + 65,535 entries in 1.3 MB, uncompressed' "$(input table-densest)" 0 -- "$(input table-densest)" --limit 100000
measure 'table of 65,535 tokens with 1,000-byte keys (66 MB), uncompressed' "$(input table-long-keys)" 0 -- "$(input table-long-keys)"
measure 'table of 65,535 tokens with 1,000-byte poses (67 MB), uncompressed' "$(input table-long-values)" 0 -- "$(input table-long-values)"

# Forged sizes.
measure 'size 0xFFFFFFFF on a 21-byte frame holding 12 bytes' "$(input size-4g)" 0 -- "$(input size-4g)"
measure 'size 0xFFFFFFFF, frame claiming 0xFFFFFFFF, 12 bytes in a raw block' "$(input size-4g-frame-claims-4g)" 0 -- "$(input size-4g-frame-claims-4g)"
# The frame's RLE blocks really produce 12 + 256 MiB bytes before it ends short.
measure 'size and frame claiming 0xFFFFFFFF, RLE blocks producing 256 MiB' "$(input size-4g-frame-claims-4g-holds-256m)" 268435468 -- "$(input size-4g-frame-claims-4g-holds-256m)"
measure 'valid entry of 256 MiB + 12 bytes from an 8 KiB frame (real content)' "$(input content-256m)" 268435468 -- "$(input content-256m)"

# 4 GiB of resident memory and about 15 s a run: only when asked for.
if [ "${BIG:-0}" = 1 ]; then
  measure 'valid entry of 0xFFFFFFFF bytes from a 128 KiB frame (real content)' "$(input content-4g)" 4294967295 -- "$(input content-4g)"
fi

# Metadata as large as the file.
measure '64 MiB of metadata, namespace_count 0 (mismatch)' "$(input metadata-64m-mismatch)" 0 -- "$(input metadata-64m-mismatch)"
measure '64 MiB of matching metadata: 1,677,720 namespaces, 32-byte labels' "$(input metadata-64m-labels-32)" 0 -- "$(input metadata-64m-labels-32)"
measure '64 MiB of matching metadata: 1,677,720 namespaces, 15-byte labels' "$(input metadata-64m-labels-15)" 0 -- "$(input metadata-64m-labels-15)"

# Directories of 10,000 files.
measure 'directory of 10,000 valid archives' "$(input dir-valid)" 0 -- "$(input dir-valid)"
measure 'the same with `ulimit -n 1024` and BRINDLECOT_LOG=warn' "$(input dir-valid)" 0 nofile=1024 BRINDLECOT_LOG=warn -- "$(input dir-valid)"
measure 'directory of 10,000 files not named .zev' "$(input dir-other)" 0 -- "$(input dir-other)"
measure 'directory of 10,000 corrupt .zev files' "$(input dir-corrupt)" 0 -- "$(input dir-corrupt)"
measure 'the same with BRINDLECOT_LOG=warn' "$(input dir-corrupt)" 0 BRINDLECOT_LOG=warn -- "$(input dir-corrupt)"

# Last, so that the rows above keep their numbers: a metadata block of
# 0xFFFFFF00 bytes that the count refuses, on a sparse file of 4 GiB.
measure 'metadata_size 0xFFFFFF00, namespace_count 0 (mismatch), sparse file of 4 GiB' "$(input metadata-4g-sparse)" 0 -- "$(input metadata-4g-sparse)"

# Text to convert: each pose becomes 8 + 992 x 3 = 2,984 bytes of UTF-8.
measure 'table of 65,535 tokens with 1,000-byte windows-1252 poses (67 MB, 196 MB as UTF-8), uncompressed' "$(input table-windows-1252)" 0 converted=195556440 -- "$(input table-windows-1252)"

echo
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
