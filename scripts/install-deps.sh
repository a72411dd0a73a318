#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages the build and the tests need, when missing.
# Uses sudo when not run as root.
#
# Usage: install-deps.sh [--demo] [PACKAGE...]
#   --demo  only what scripts/demo.sh needs: configuring the gcc-werror preset,
#           building the tools and running them, without the test tools, the
#           other compilers or the packaging tools
#   PACKAGE more packages to install with them
set -euo pipefail

demo=false
if [ "${1:-}" = "--demo" ]; then
  demo=true
  shift
fi

# Configuring the gcc-werror preset and building the tools: the compilers it
# names, and every package its configure finds (the tests' GoogleTest too, as
# the preset configures them, and nlohmann-json, which brindlecot-zev reads
# its manifests with).
packages=(
  gcc-12 g++-12 cmake ninja-build pkg-config
  libzstd-dev libcli11-dev libfmt-dev libexpected-dev nlohmann-json3-dev libboost-dev
  libgtest-dev libgmock-dev
  # The legacy zstd decoders' source, fetched below, is an .xz tarball.
  xz-utils
)
if ! "$demo"; then
  # The tests, the sanitizer and fuzz builds, the checks and the benchmarks.
  packages+=(
    build-essential clang-14 libclang-rt-14-dev zstd googletest jq
    clang-format-14 clang-tidy-14 help2man libbenchmark-dev reuse
  )
  # The Windows build (the mingw-wine preset): the cross compiler, and Wine to
  # run its tests.
  packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine64)
  # The release packages: dpkg-shlibdeps for the Debian package's dependencies,
  # lintian to check it.
  packages+=(dpkg-dev lintian)
fi
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The v0.1 to v0.4 zstd decoders from Debian's source package; never fails.
"$(dirname "$0")/fetch-zstd-source.sh"
