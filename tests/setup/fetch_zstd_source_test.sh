#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fetches the legacy zstd decoders into a scratch directory, as the set-up
# does, and checks that the machine's apt configuration is left exactly as it
# was and that only the named files (with upstream's licence texts) were unpacked, next to a stamp naming the
# package and the tarball's pinned hash. Exits 77 (skipped) when the Debian
# archive cannot be reached.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

apt_state() {
  find /etc/apt -printf '%p %y %s %T@\n' 2>/dev/null | sort
}

before="$(apt_state)"
BRINDLECOT_DEPS_DIR="$scratch" "$root/scripts/fetch-zstd-source.sh" >"$scratch/fetch.log" 2>&1 || {
  cat "$scratch/fetch.log"
  echo "FAIL: the fetch script exited non-zero; it must never fail the set-up"
  exit 1
}
after="$(apt_state)"
if [ "$before" != "$after" ]; then
  diff <(printf '%s\n' "$before") <(printf '%s\n' "$after") || true
  echo "FAIL: /etc/apt changed"
  exit 1
fi

if [ ! -f "$scratch/zstd-legacy/SOURCE" ]; then
  cat "$scratch/fetch.log"
  echo "SKIP: the source could not be had here (see above)"
  exit 77
fi

expected="COPYING
LICENSE
SOURCE
lib/common/compiler.h
lib/common/debug.h
lib/common/error_private.c
lib/common/error_private.h
lib/common/portability_macros.h
lib/common/zstd_deps.h
lib/legacy/zstd_v01.c
lib/legacy/zstd_v01.h
lib/legacy/zstd_v02.c
lib/legacy/zstd_v02.h
lib/legacy/zstd_v03.c
lib/legacy/zstd_v03.h
lib/legacy/zstd_v04.c
lib/legacy/zstd_v04.h
lib/zstd_errors.h"
got="$(cd "$scratch/zstd-legacy" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)"
if [ "$got" != "$expected" ]; then
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$got") || true
  echo "FAIL: the unpacked files are not exactly the legacy decoders and what they include"
  exit 1
fi
stamp="$(cat "$scratch/zstd-legacy/SOURCE")"
if [ "$stamp" != "libzstd 1.5.4+dfsg2-5 8cf4bbb65e77ec348d052c8d6230eba66d435bddf64c8b5be2fcb16880c19953" ]; then
  echo "FAIL: unexpected stamp: $stamp"
  exit 1
fi
# The whole library, from the same checked tarball, for builds without a
# system libzstd.
full="$scratch/zstd-source"
if [ "$(cat "$full/SOURCE" 2>/dev/null)" != "$stamp" ]; then
  echo "FAIL: zstd-source has no stamp, or another: $(cat "$full/SOURCE" 2>/dev/null)"
  exit 1
fi
for f in LICENSE COPYING lib/zstd.h lib/common/zstd_common.c lib/decompress/zstd_decompress.c \
  lib/compress/zstd_compress.c lib/legacy/zstd_v07.c; do
  [ -f "$full/$f" ] || { echo "FAIL: zstd-source lacks $f"; exit 1; }
done
echo "PASS: fetched into a scratch directory; /etc/apt unchanged; exactly the 15 legacy files unpacked, and zstd's whole lib/"
