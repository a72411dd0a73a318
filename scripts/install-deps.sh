#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages the build and the tests need, when missing.
# Uses sudo when not run as root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-14 libclang-rt-14-dev
  libzstd-dev zstd libcli11-dev libfmt-dev libexpected-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev googletest xz-utils libboost-dev jq
  clang-format-14 clang-tidy-14 help2man libbenchmark-dev reuse
)
# The Windows build (the mingw-wine preset): the cross compiler, and Wine to
# run its tests.
packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine64)
# The release packages: dpkg-shlibdeps for the Debian package's dependencies,
# lintian to check it.
packages+=(dpkg-dev lintian)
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
