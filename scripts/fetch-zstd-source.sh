#!/usr/bin/env bash
# Unpacks Debian's zstd source package into .deps/zstd/ so the build can compile
# the decoder with every legacy frame format enabled (the packaged library
# decodes only v0.5 to v0.7).
#
# Safe to run again: does nothing when a source tree is already unpacked.
# Never fails the set-up: when the source cannot be had it says why and exits 0,
# and the build falls back to the system library.
set -uo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
dest="$root/.deps/zstd"
extra_sources=/etc/apt/sources.list.d/brindlecot-deb-src.sources

give_up() {
  echo "fetch-zstd-source: $*" >&2
  echo "fetch-zstd-source: continuing without it; the build will use the system libzstd," \
    "which cannot decode legacy frames v0.1 to v0.4." >&2
  exit 0
}

have_tree() {
  compgen -G "$dest/zstd-*/lib/zstd.h" >/dev/null
}

if have_tree; then
  echo "fetch-zstd-source: source already unpacked in .deps/zstd, nothing to do."
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    sudo=(sudo)
  else
    give_up "not root and sudo is missing, so apt cannot be used."
  fi
fi

command -v apt-get >/dev/null 2>&1 || give_up "apt-get is missing."

# dpkg-source (from dpkg-dev) unpacks the downloaded package.
if ! command -v dpkg-source >/dev/null 2>&1; then
  echo "fetch-zstd-source: installing dpkg-dev to unpack source packages."
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends dpkg-dev ||
    give_up "could not install dpkg-dev."
fi

codename=""
if [ -r /etc/os-release ]; then
  codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
fi

# Only the distribution's own suites (bookworm, bookworm-updates,
# bookworm-security, ...): third-party repositories rarely publish sources, and
# one missing index would make apt-get update fail.
is_distro_suite() {
  local suite="$1"
  [ -n "$codename" ] || return 1
  [[ "$suite" == "$codename" || "$suite" == "$codename"-* || "$suite" == "$codename"/* ]]
}

# Prints deb822 stanzas with Types: deb-src for every enabled binary source of
# the distribution, from both the one-line and the deb822 formats.
derive_deb_src() {
  local f
  local -a files=()
  [ -f /etc/apt/sources.list ] && files+=(/etc/apt/sources.list)
  for f in /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && files+=("$f")
  done
  for f in "${files[@]}"; do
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
    [ "$f" = "$extra_sources" ] && continue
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
[ -n "$stanzas" ] || give_up "found no Debian ${codename:-?} entry in the apt sources to derive a deb-src entry from."

if [ ! -f "$extra_sources" ] || [ "$(cat "$extra_sources")" != "$stanzas" ]; then
  echo "fetch-zstd-source: adding source entries in $extra_sources"
  printf '%s\n' "$stanzas" | "${sudo[@]}" tee "$extra_sources" >/dev/null ||
    give_up "could not write $extra_sources."
fi

echo "fetch-zstd-source: apt-get update"
# A failing index elsewhere is not fatal: apt-get source below says whether the
# zstd source is reachable.
"${sudo[@]}" apt-get update -q || echo "fetch-zstd-source: apt-get update reported errors." >&2

mkdir -p "$dest" || give_up "could not create .deps/zstd."
echo "fetch-zstd-source: apt-get source zstd into .deps/zstd"
# Unpacked as the invoking user so the tree is not root-owned; apt may warn that
# the download runs unsandboxed, which is harmless here.
if ! (cd "$dest" && apt-get source -q zstd); then
  give_up "apt-get source zstd failed."
fi

have_tree || give_up "apt-get source finished but no zstd-*/lib/zstd.h appeared in .deps/zstd."
echo "fetch-zstd-source: unpacked $(cd "$dest" && ls -d zstd-*/ | head -n1) in .deps/zstd"
