#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when a source file is not clang-formatted, clang-tidy finds
# anything, or a file lacks its licence (reuse lint). Takes the build
# directory whose compile_commands.json to use.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"

mapfile -t sources < <(git ls-files '*.cpp' '*.hpp')
echo "== clang-format (${#sources[@]} files)"
clang-format-14 --dry-run --Werror "${sources[@]}"

echo "== clang-tidy"
# Headers are checked through the files that include them.
mapfile -t units < <(git ls-files '*.cpp')
run-clang-tidy-14 -p "$build" -quiet -j "$(nproc)" "${units[@]/#/$PWD/}" >"$build/clang-tidy.log" 2>&1 || {
  grep -E 'warning:|error:' "$build/clang-tidy.log" | sort -u | head -50
  echo "clang-tidy found problems; the whole log is $build/clang-tidy.log"
  exit 1
}
echo "clang-tidy: clean"

echo "== reuse lint"
reuse lint --quiet || {
  reuse lint | tail -40
  echo "reuse lint: a file lacks its licence or copyright; see above"
  exit 1
}
echo "reuse lint: compliant"
