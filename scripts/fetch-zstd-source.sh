#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Unpacks the decoders of the legacy Zstandard frame formats v0.1 to v0.4 from
# Debian's zstd source package into .deps/zstd-legacy/, for the build to
# compile beside the system libzstd (which decodes modern frames and v0.5 to
# v0.7, but was built without these four).
#
# From the same checked tarball it also unpacks the whole of zstd's lib/ into
# .deps/zstd-source/, for builds that have no system libzstd to link (the
# Windows build compiles it as Debian does, legacy support from v0.5).
#
# The machine's package configuration is left as it is: apt runs with a
# configuration of our own under .deps/apt (its own source list, derived from
# the machine's Debian sources, and its own lists and cache), so no root is
# needed and nothing under /etc/apt is written.
#
# Safe to run again: does nothing when the files are already unpacked. Never
# fails the set-up: when the source cannot be had it says why and exits 0, and
# the build goes on without the v0.1 to v0.4 decoders.
set -uo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
# BRINDLECOT_DEPS_DIR puts the downloads elsewhere; the build looks in .deps
# unless told otherwise (-DBRINDLECOT_ZSTD_LEGACY_DIR=DIR/zstd-legacy).
deps="${BRINDLECOT_DEPS_DIR:-$root/.deps}"
dest="$deps/zstd-legacy"
aptdir="$deps/apt"

# The one source package used, and the SHA-256 of its upstream tarball: the
# tarball is checked against this before anything is taken from it.
package=libzstd
version=1.5.4+dfsg2-5
tarball=libzstd_1.5.4+dfsg2.orig.tar.xz
tarball_sha256=8cf4bbb65e77ec348d052c8d6230eba66d435bddf64c8b5be2fcb16880c19953
tree=zstd-1.5.4

# Only these are unpacked: the four self-contained legacy decoders, the error
# table, the headers they include, and upstream's licence texts, which are
# installed with every build that holds the decoders.
files=(
  lib/legacy/zstd_v01.c lib/legacy/zstd_v01.h
  lib/legacy/zstd_v02.c lib/legacy/zstd_v02.h
  lib/legacy/zstd_v03.c lib/legacy/zstd_v03.h
  lib/legacy/zstd_v04.c lib/legacy/zstd_v04.h
  lib/common/error_private.c lib/common/error_private.h
  lib/common/compiler.h lib/common/debug.h lib/common/portability_macros.h
  lib/common/zstd_deps.h
  lib/zstd_errors.h
  LICENSE COPYING
)
stamp="$dest/SOURCE"
stamp_text="$package $version $tarball_sha256"
# The whole library, with the same stamp and licence texts.
full_dest="$deps/zstd-source"
full_stamp="$full_dest/SOURCE"

# Why the last attempt failed, for the configure to quote (it fails with it
# when the decoders are required, as in CI).
failed="$dest.failed"

give_up() {
  echo "fetch-zstd-source: $*" >&2
  mkdir -p "$deps" 2>/dev/null && printf '%s\n' "$*" >"$failed" 2>/dev/null
  echo "fetch-zstd-source: continuing without it; legacy frames v0.1 to v0.4 will not decode." >&2
  exit 0
}

all_present() {
  local f
  for f in "${files[@]}"; do [ -f "$dest/$f" ] || return 1; done
}

full_present() {
  [ -f "$full_stamp" ] && [ "$(cat "$full_stamp")" = "$stamp_text" ] &&
    [ -f "$full_dest/lib/zstd.h" ] && [ -f "$full_dest/LICENSE" ]
}

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$stamp_text" ] && all_present && full_present; then
  rm -f "$failed"
  echo "fetch-zstd-source: $package $version already unpacked in $dest and $full_dest, nothing to do."
  exit 0
fi

command -v apt-get >/dev/null 2>&1 || give_up "apt-get is missing."

codename=""
if [ -r /etc/os-release ]; then
  # shellcheck source=/dev/null
  codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
fi

# Only the distribution's own suites (bookworm, bookworm-updates,
# bookworm-security, ...): third-party repositories rarely publish sources.
is_distro_suite() {
  local suite="$1"
  [ -n "$codename" ] || return 1
  [[ "$suite" == "$codename" || "$suite" == "$codename"-* || "$suite" == "$codename"/* ]]
}

# Prints deb822 stanzas with Types: deb-src for every enabled binary source of
# the distribution, read from both the one-line and the deb822 formats.
derive_deb_src() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    # deb [options] URI suite component...
    while read -r type rest; do
      [ "$type" = "deb" ] || continue
      local options=""
      if [[ "$rest" == \[* ]]; then
        options="${rest%%]*}"
        options="${options#[}"
        rest="${rest#*]}"
      fi
      read -r uri suite components <<<"$rest"
      is_distro_suite "$suite" || continue
      printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n' "$uri" "$suite" "$components"
      local signed
      signed="$(grep -o 'signed-by=[^ ]*' <<<"$options" | cut -d= -f2-)"
      [ -n "$signed" ] && printf 'Signed-By: %s\n' "$signed"
      printf '\n'
    done <"$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # One stanza per blank-line-separated paragraph; comments dropped. Only
    # single-line fields are carried over (an inline Signed-By key is not).
    awk -v codename="$codename" '
      function flush() {
        if (types ~ /(^|[ \t])deb([ \t]|$)/ && enabled != "no" && uris != "" && suites != "") {
          n = split(suites, s, /[ \t]+/); keep = ""
          for (i = 1; i <= n; i++)
            if (codename != "" && (s[i] == codename || index(s[i], codename "-") == 1 || index(s[i], codename "/") == 1))
              keep = keep (keep == "" ? "" : " ") s[i]
          if (keep != "") {
            printf "Types: deb-src\nURIs: %s\nSuites: %s\n", uris, keep
            if (comps != "") printf "Components: %s\n", comps
            if (signed != "") printf "Signed-By: %s\n", signed
            printf "\n"
          }
        }
        types = uris = suites = comps = signed = enabled = ""
      }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      {
        field = tolower($1); sub(/:$/, "", field)
        value = $0; sub(/^[^:]*:[ \t]*/, "", value)
        if (field == "types") types = value
        else if (field == "uris") uris = value
        else if (field == "suites") suites = value
        else if (field == "components") comps = value
        else if (field == "signed-by" && value !~ /^[ \t]*$/) signed = value
        else if (field == "enabled") enabled = tolower(value)
      }
      END { flush() }
    ' "$f"
  done
}

stanzas="$(derive_deb_src)"
[ -n "$stanzas" ] || give_up "no Debian source for ${codename:-this system} is configured to derive a deb-src entry from."

mkdir -p "$aptdir/etc/sources.list.d" "$aptdir/lists/partial" "$aptdir/cache/archives/partial" \
  "$aptdir/state" "$aptdir/download" || give_up "could not create $aptdir."
: >"$aptdir/etc/sources.list"
printf '%s\n' "$stanzas" >"$aptdir/etc/sources.list.d/deb-src.sources"

apt_private=(
  -o "Dir::Etc::SourceList=$aptdir/etc/sources.list"
  -o "Dir::Etc::SourceParts=$aptdir/etc/sources.list.d"
  -o "Dir::State=$aptdir/state"
  -o "Dir::State::Lists=$aptdir/lists"
  -o "Dir::State::status=/var/lib/dpkg/status"
  -o "Dir::Cache=$aptdir/cache"
  # apt would hand the download to its unprivileged user, who cannot write
  # into our tree; the files are checked by hash either way.
  -o "APT::Sandbox::User=$(id -un)"
)

echo "fetch-zstd-source: apt-get update (private configuration in $aptdir)"
# A failing index elsewhere is not fatal: the download below says whether the
# source is reachable.
apt-get "${apt_private[@]}" -q update ||
  echo "fetch-zstd-source: apt-get update reported errors." >&2

download="$aptdir/download"
find "$download" -mindepth 1 -maxdepth 1 -exec rm -rf {} +
echo "fetch-zstd-source: apt-get source --download-only $package=$version"
(cd "$download" && apt-get "${apt_private[@]}" -q source --download-only "$package=$version") ||
  give_up "the source package $package $version could not be downloaded."

[ -f "$download/$tarball" ] || give_up "the download holds no $tarball."
got_sha256="$(sha256sum "$download/$tarball" | cut -d' ' -f1)"
[ "$got_sha256" = "$tarball_sha256" ] ||
  give_up "$tarball has SHA-256 $got_sha256, not the pinned $tarball_sha256; not used."

rm -rf "$dest" && mkdir -p "$dest" || give_up "could not create $dest."
members=()
for f in "${files[@]}"; do members+=("$tree/$f"); done
tar -xJf "$download/$tarball" -C "$dest" --strip-components=1 "${members[@]}" ||
  give_up "could not unpack the legacy decoders from $tarball."
printf '%s\n' "$stamp_text" >"$stamp"

rm -rf "$full_dest" && mkdir -p "$full_dest" || give_up "could not create $full_dest."
tar -xJf "$download/$tarball" -C "$full_dest" --strip-components=1 \
  "$tree/lib" "$tree/LICENSE" "$tree/COPYING" ||
  give_up "could not unpack zstd's lib/ from $tarball."
printf '%s\n' "$stamp_text" >"$full_stamp"
rm -f "$failed"
echo "fetch-zstd-source: unpacked the v0.1 to v0.4 decoders of $package $version into $dest"
echo "fetch-zstd-source: unpacked the whole of zstd's lib/ into $full_dest"
exit 0
