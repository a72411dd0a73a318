#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds brindlecot-tools and runs it on the bundled demo content, after
# installing what that takes and no more (install-deps.sh --demo).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --demo
cmake --preset gcc-werror >/dev/null
cmake --build --preset gcc-werror --target brindlecot-tools
build/bin/brindlecot-tools examples/demo "$@"
