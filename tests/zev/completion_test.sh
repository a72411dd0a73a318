#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Drives the bash completion of brindlecot-zev as bash does (COMP_WORDS,
# COMP_CWORD, then the registered function) and checks the words it offers.
# Usage: completion_test.sh COMPLETION_FILE TOOL DEMO_DIR
set -uo pipefail
completion=$1 tool=$2 demo=$3
# shellcheck source=../support/completion_harness.sh
source "$(dirname "$0")/../support/completion_harness.sh"
load_completion "$completion" brindlecot-zev _brindlecot_zev

expect "commands" "$(printf '%s\n' ls cat which check)" "$(complete_at 1 "$tool" '')"
expect "cat's options" "$(printf '%s\n' -o --output --json -h --help)" \
  "$(complete_at 2 "$tool" cat -)"
expect "check's options" "--json" "$(complete_at 2 "$tool" check --j)"
expect "archives for PATH" "$demo/core.zev" "$(complete_at 2 "$tool" ls "$demo/co")"
# Every key of the demo, as ls --json lists them.
keys=$("$tool" ls --json "$demo" | sed -n 's/.*"key":"\([^"]*\)".*/\1/p' | sort -u)
expect "every key" "$keys" "$(complete_at 3 "$tool" which "$demo" '')"
# Bash splits "eor/portal:0x0E" at the colon; the offered word is the rest.
expect "a key split at its colon" "0x0E000007" \
  "$(complete_at 5 "$tool" cat "$demo" eor/portal : 0x0E)"
expect "a key cut at its colon" "0x0E000007" \
  "$(complete_at 4 "$tool" cat "$demo" eor/portal :)"
expect "no KEY for ls" "" "$(complete_at 3 "$tool" ls "$demo" '')"
expect "a key after -o FILE" "eor/ui:0x06000001
eor/ui:0x06000002" "$(complete_at 5 "$tool" cat -o out "$demo" eor/ui)"

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "all completion checks passed"
