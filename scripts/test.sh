#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs every test: the GCC build with warnings as errors, the
# clang build under AddressSanitizer and UndefinedBehaviorSanitizer, short
# runs of every fuzzer, and the format and static-analysis checks.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

echo "== GCC build, warnings as errors"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRINDLECOT_WERROR=ON
cmake --build build
ctest --test-dir build --output-on-failure

echo "== clang build under ASan and UBSan"
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRINDLECOT_WERROR=ON \
  -DCMAKE_CXX_COMPILER=clang++-14 -DBRINDLECOT_SANITIZE=ON
cmake --build build-sanitize
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure

echo "== libFuzzer runs of a fixed number of executions each, two at a time (clang, ASan and UBSan)"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRINDLECOT_WERROR=ON \
  -DCMAKE_CXX_COMPILER=clang++-14 -DBRINDLECOT_FUZZ=ON -DBRINDLECOT_SANITIZE=ON
cmake --build build-fuzz
ctest --test-dir build-fuzz -L fuzz --output-on-failure -j2

scripts/check-style.sh build
