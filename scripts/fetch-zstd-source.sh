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
  compgen -G "$dest/*/lib/zstd.h" >/dev/null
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

codename=""
if [ -r /etc/os-release ]; then
  # shellcheck source=/dev/null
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
  # Sources already listed as deb-src need no second entry.
  local have_src=""
  if ((${#files[@]})); then
    have_src="$(awk '$1 == "deb-src" { sub(/^deb-src[ \t]+(\[[^]]*\][ \t]+)?/, ""); print $1, $2 }' "${files[@]}")"
  fi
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
      grep -qxF "$uri $suite" <<<"$have_src" && continue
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
        if (types ~ /(^|[ \t])deb([ \t]|$)/ && types !~ /deb-src/ && enabled != "no" && uris != "" && suites != "") {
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
if [ -z "$stanzas" ]; then
  # Either every entry already has its deb-src twin or none is Debian's;
  # apt-get source below tells which.
  echo "fetch-zstd-source: no deb-src entry to add for ${codename:-this system}."
elif [ ! -f "$extra_sources" ] || [ "$(cat "$extra_sources")" != "$stanzas" ]; then
  echo "fetch-zstd-source: adding source entries in $extra_sources"
  printf '%s\n' "$stanzas" | "${sudo[@]}" tee "$extra_sources" >/dev/null ||
    give_up "could not write $extra_sources."
fi

echo "fetch-zstd-source: apt-get update"
# A failing index elsewhere is not fatal: apt-get source below says whether the
# zstd source is reachable.
"${sudo[@]}" apt-get update -q || echo "fetch-zstd-source: apt-get update reported errors." >&2

# dpkg-source (from dpkg-dev) unpacks the downloaded package.
if ! command -v dpkg-source >/dev/null 2>&1; then
  echo "fetch-zstd-source: installing dpkg-dev to unpack source packages."
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends dpkg-dev ||
    give_up "could not install dpkg-dev."
fi

mkdir -p "$dest" || give_up "could not create .deps/zstd."
# No complete tree is there (checked above), so anything left is from an
# interrupted run, and dpkg-source would refuse to unpack over it.
find "$dest" -mindepth 1 -maxdepth 1 -exec rm -rf {} +

# The decoder built from this tree replaces the system one for untrusted
# archives, so a source older than the installed library is refused: it may
# lack security fixes the library has (a mirror can carry a suite's binaries
# without its sources, as seen for bookworm-security).
installed="$(dpkg-query -W -f='${Version}' libzstd-dev 2>/dev/null || true)"
versions=()
while read -r v; do
  [ -n "$v" ] || continue
  if [ -n "$installed" ] && dpkg --compare-versions "$v" lt "$installed"; then continue; fi
  versions+=("$v")
done < <(apt-cache showsrc zstd 2>/dev/null | awk '/^Version:/ {print $2}' | sort -u -V -r)
((${#versions[@]})) ||
  give_up "no zstd source at least as new as the installed libzstd-dev ${installed:-?} is published;" \
    "an older one could lack its security fixes."

got=""
for v in "${versions[@]}"; do
  echo "fetch-zstd-source: apt-get source zstd=$v into .deps/zstd"
  # Unpacked as the invoking user so the tree is not root-owned; apt may warn
  # that the download runs unsandboxed, which is harmless here.
  if (cd "$dest" && apt-get source -q "zstd=$v"); then
    got="$v"
    break
  fi
  # A failed attempt may leave partial files that would confuse the next one.
  find "$dest" -mindepth 1 -maxdepth 1 -exec rm -rf {} +
done
[ -n "$got" ] ||
  give_up "apt-get source failed for zstd ${versions[*]} (the installed libzstd-dev is" \
    "${installed:-unknown}; older sources are refused because they may lack its security fixes)."

have_tree || give_up "apt-get source finished but no */lib/zstd.h appeared in .deps/zstd."
headers=("$dest"/*/lib/zstd.h)
tree="$(basename "$(dirname "$(dirname "${headers[0]}")")")"
echo "fetch-zstd-source: unpacked $tree in .deps/zstd"
exit 0
