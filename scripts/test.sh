#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs every test: the GCC build with warnings as errors, its
# unit and end-to-end tests and then those that install and package it, the
# Windows build with its tests under Wine, the clang build under
# AddressSanitizer and UndefinedBehaviorSanitizer, runs
# of a fixed number of executions of every fuzzer, the network test of the set-up, and the format,
# static-analysis and licence checks. Each build is a preset of
# CMakePresets.json, which names its compilers.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

echo "== GCC build, warnings as errors"
cmake --preset gcc-werror
cmake --build --preset gcc-werror
ctest --preset gcc-werror
echo "== GCC build: the install and package tests (each installs the build or builds the project again)"
ctest --preset gcc-werror-install

echo "== the set-up's fetch of the legacy zstd decoders (network)"
ctest --preset network

echo "== Windows build (MinGW-w64), every test that is not about Linux under wine64"
cmake --preset mingw-wine
cmake --build --preset mingw-wine
ctest --preset mingw-wine

echo "== clang build under ASan and UBSan"
cmake --preset clang-sanitize
cmake --build --preset clang-sanitize
ctest --preset clang-sanitize

echo "== libFuzzer runs of a fixed number of executions each, two at a time (clang, ASan and UBSan)"
cmake --preset clang-fuzz
cmake --build --preset clang-fuzz
ctest --preset clang-fuzz -j2

scripts/check-style.sh build
