#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds brindlecot-tools and runs it on the bundled demo content.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target brindlecot-tools
build/bin/brindlecot-tools examples/demo "$@"
