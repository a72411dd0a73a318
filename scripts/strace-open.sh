#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Shows with strace which system calls the archive reader makes on an archive's
# file descriptor, and checks them:
#
#   opening   exactly one open, one 24-byte pread64 at offset 0, one length
#             query (fstat, newfstatat or statx), one pread64 of the whole
#             namespace metadata, and nothing else before the first lookup;
#   a lookup  in a span of n entries only 60-byte pread64 calls on entry
#             records of that span, at most floor(log2 n) + 1 of them, each
#             record read once: the read of what it found (the entries hold
#             no bytes) looks nothing up again;
#   the end   exactly one close, after the last lookup.
#
# Archives with one namespace of n entries are generated for several n, and
# the zev_lookup driver (bench/zev_lookup.cpp) opens each and reads file
# ids at the ends, in the middle and just outside the span, present and
# absent, through the resolver as the tool does. Prints the observed calls and PASS or FAIL per check; exits 1 when
# any check fails.
#
#   scripts/strace-open.sh [BUILD_DIR]     (default build-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-bench}"

command -v strace >/dev/null || { echo "strace is missing: apt-get install strace" >&2; exit 2; }

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRINDLECOT_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target zev_lookup make_bench_archive >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

# floor(log2 n) + 1: the number of bits of n.
probe_bound() {
  local n=$1 bits=0
  while ((n > 0)); do n=$((n >> 1)); bits=$((bits + 1)); done
  echo "$bits"
}

verdict() {  # verdict OK TEXT
  if [ "$1" = 1 ]; then echo "PASS  $2"; else echo "FAIL  $2"; failures=$((failures + 1)); fi
}

check_span() {
  local n=$1
  local archive="$work/span-$n.zev"
  "$build/bin/make_bench_archive" span "$n" "$archive"
  local real index_offset metadata_size metadata_offset bound size
  real="$(realpath "$archive")"
  index_offset=$(od -An -tu8 -j12 -N8 "$archive" | tr -d ' ')
  metadata_size=$(od -An -tu4 -j20 -N4 "$archive" | tr -d ' ')
  metadata_offset=$((index_offset - metadata_size))
  bound=$(probe_bound "$n")
  size=$(stat -c %s "$archive")

  # File ids are 2, 4, ..., 2n: the ends, the middle, and odd ids beside them.
  local ids=(2 "$((2 * n))" "$((2 * ((n + 1) / 2)))" 0 1 "$((2 * n + 1))" "$((2 * (n / 2) + 1))")
  if ((n >= 1000)); then ids+=("$((2 * (n / 3)))" "$((2 * (n / 3) + 1))" "$((2 * (n - 1)))"); fi

  local trace="$work/trace-$n.txt"
  strace -qq -y -s 16 -e signal=none -e trace=%desc,%file -o "$trace" \
    "$build/bin/zev_lookup" "$archive" bench/span "${ids[@]}" >/dev/null

  echo
  echo "== span of $n entries: archive of $size bytes, metadata of $metadata_size bytes at $metadata_offset, index at $index_offset"

  # Walk the calls on the archive's descriptor and the driver's markers in order.
  local phase=before opens=0 open_ops=() after_ops=() stray=()
  local current="" reads=0 bad_reads=0 repeated=0 ok_lookups=1 seen=" "
  local line op
  local re_fd="^([a-z0-9_]+)\\([0-9]+<${real//./\\.}>"
  local re_pread=", ([0-9]+), ([0-9]+)\\) += ([0-9-]+)\$"
  local re_marker="^write\\(1<[^>]*>, \"@([a-z]+)( ([0-9]+))?\\\\n\""
  while IFS= read -r line; do
    if [[ $line =~ ^openat\(.*=\ [0-9]+\<${real//./\\.}\>$ ]]; then
      opens=$((opens + 1))
      phase=open
      continue
    fi
    if [[ $line =~ $re_marker ]]; then
      case "${BASH_REMATCH[1]}" in
        opened) phase=idle ;;
        lookup) current="${BASH_REMATCH[3]}"; reads=0; bad_reads=0; repeated=0; seen=" "; phase=lookup ;;
        found | absent)
          local id="$current" result="${BASH_REMATCH[1]}" expected=absent
          if ((id % 2 == 0 && id >= 2 && id <= 2 * n)); then expected=found; fi
          local ok=1
          if ((reads > bound || bad_reads > 0 || repeated > 0)) || [ "$result" != "$expected" ]; then
            ok=0
            ok_lookups=0
          fi
          printf '%s  lookup of %-8s %-6s after %2d reads of 60 bytes (bound %d)%s%s\n' \
            "$([ $ok = 1 ] && echo PASS || echo FAIL)" "$id" "$result" "$reads" "$bound" \
            "$([ $bad_reads -gt 0 ] && echo ", $bad_reads other calls" || true)" \
            "$([ $repeated -gt 0 ] && echo ", $repeated records read again" || true)"
          [ $ok = 1 ] || failures=$((failures + 1))
          phase=idle
          ;;
        done) phase=after ;;
      esac
      continue
    fi
    [[ $line =~ $re_fd ]] || continue
    op="${BASH_REMATCH[1]}"
    case "$op" in
      fstat | newfstatat | statx | fstat64) op=length ;;
      pread64)
        if [[ $line =~ $re_pread ]]; then
          op="pread64 ${BASH_REMATCH[1]} bytes at ${BASH_REMATCH[2]} = ${BASH_REMATCH[3]}"
        fi
        ;;
    esac
    case "$phase" in
      open) open_ops+=("$op") ;;
      lookup)
        if [[ $line =~ $re_pread ]] && [ "${BASH_REMATCH[1]}" = 60 ] && [ "${BASH_REMATCH[3]}" = 60 ] &&
          (((BASH_REMATCH[2] - index_offset) % 60 == 0)) &&
          ((BASH_REMATCH[2] >= index_offset && BASH_REMATCH[2] < index_offset + 60 * n)); then
          reads=$((reads + 1))
          [[ $seen == *" ${BASH_REMATCH[2]} "* ]] && repeated=$((repeated + 1))
          seen+="${BASH_REMATCH[2]} "
        else
          bad_reads=$((bad_reads + 1))
        fi
        ;;
      after) after_ops+=("$op") ;;
      *) stray+=("$phase: $op") ;;
    esac
  done <"$trace"

  echo "      opening: $opens openat$(printf ' | %s' "${open_ops[@]}")"
  echo "      after the last lookup: ${after_ops[*]:-nothing}"
  ((${#stray[@]} == 0)) || echo "      other calls on the archive: $(printf '%s; ' "${stray[@]}")"
  if ((n == 3)); then
    echo "      the trace, on the archive's descriptor and the driver's markers:"
    grep -E "<${real//./\.}>|\"@" "$trace" | sed "s|${real}|ARCHIVE|g; s|^|        |"
  fi

  local expected_open=("pread64 24 bytes at 0 = 24" "length"
    "pread64 $metadata_size bytes at $metadata_offset = $metadata_size")
  verdict "$([ "$opens" = 1 ] && [ "${open_ops[*]}" = "${expected_open[*]}" ] && echo 1 || echo 0)" \
    "opening: one open, one 24-byte pread64 at 0, one length query, one $metadata_size-byte metadata read"
  verdict "$ok_lookups" "every lookup: only 60-byte record reads inside the span, each once, at most $bound"
  verdict "$([ "${after_ops[*]:-}" = "close" ] && ((${#stray[@]} == 0)) && echo 1 || echo 0)" \
    "one close at the end, and no other call on the archive"
}

for n in 1 2 3 5 8 1000 65535 1000000; do
  check_span "$n"
done

echo
if ((failures == 0)); then
  echo "PASS: every check held"
else
  echo "FAIL: $failures checks failed"
  exit 1
fi
