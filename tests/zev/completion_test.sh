#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Drives the bash completion of brindlecot-zev as bash does (COMP_WORDS,
# COMP_CWORD, then the registered function) and checks the words it offers;
# then types into an interactive bash and checks what the completed lines run.
# Usage: completion_test.sh COMPLETION_FILE TOOL DEMO_DIR
set -uo pipefail
completion=$1 tool=$2 demo=$3
# Absolute, since the checks below run in a scratch directory.
[[ $completion == /* ]] || completion=$PWD/$completion
[[ $tool == /* ]] || tool=$PWD/$tool
[[ $demo == /* ]] || demo=$PWD/$demo
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# shellcheck source=../support/completion_harness.sh
source "$(dirname "$0")/../support/completion_harness.sh"
load_completion "$completion" brindlecot-zev _brindlecot_zev

expect "commands" "$(printf '%s\n' ls cat which check extract pack decode encode)" "$(complete_at 1 "$tool" '')"
expect "pack's options" \
  "$(printf '%s\n' -o --output -l --level -f --force -j --threads --before --json -h --help)" \
  "$(complete_at 2 "$tool" pack -)"
expect "an archive after --before" "$demo/core.zev" \
  "$(complete_at 4 "$tool" pack "$demo" --before "$demo/co")"
expect "nothing after --level" "" "$(complete_at 3 "$tool" pack -l '')"
expect "nothing after --threads" "" "$(complete_at 3 "$tool" check --threads '')"
expect "PATH after -j N" "$demo/core.zev" "$(complete_at 4 "$tool" check -j 2 "$demo/co")"
expect "cat's options" "$(printf '%s\n' -o --output -f --force --json -h --help)" \
  "$(complete_at 2 "$tool" cat -)"
expect "extract's options" "$(printf '%s\n' --all-copies)" "$(complete_at 2 "$tool" extract --a)"
expect "a folder after -C" "$demo/core.zev" "$(complete_at 3 "$tool" extract -C "$demo/co")"
expect "namespaces after -n" "eor/portal" \
  "$(complete_at 4 "$tool" extract "$demo" -n eor/p)"
expect "no namespace before PATH" "" "$(complete_at 3 "$tool" extract -n '')"
expect "keys as GLOBs, after -C DIR" "eor/ui:0x06000001
eor/ui:0x06000002" "$(complete_at 5 "$tool" extract "$demo" -C out eor/ui)"
expect "more GLOBs" "eor/ui:0x06000001
eor/ui:0x06000002" "$(complete_at 4 "$tool" extract "$demo" 'x*' eor/ui)"
expect "check's options" "$(printf '%s\n' -j --threads --json -h --help)" \
  "$(complete_at 2 "$tool" check -)"
expect "decode's options" "$(printf '%s\n' -o --output -f --force -h --help)" \
  "$(complete_at 2 "$tool" decode -)"
expect "any file for encode's DOC" "$demo/chat_pose_table.txt" \
  "$(complete_at 2 "$tool" encode "$demo/chat_pose_table.t")"
expect "archives for PATH" "$demo/core.zev" "$(complete_at 2 "$tool" ls "$demo/co")"
# Every key of the demo, as ls --json lists them.
keys=$("$tool" ls --json "$demo" | sed -n 's/.*"key":"\([^"]*\)".*/\1/p' | sort -u)
expect "every key" "$keys" "$(complete_at 3 "$tool" which "$demo" '' | sort)"
# Bash splits "eor/portal:0x0E" at the colon; the offered word is the rest.
expect "a key split at its colon" "0x0E000007" \
  "$(complete_at 5 "$tool" cat "$demo" eor/portal : 0x0E)"
expect "a key cut at its colon" "0x0E000007" \
  "$(complete_at 4 "$tool" cat "$demo" eor/portal :)"
expect "no KEY for ls" "" "$(complete_at 3 "$tool" ls "$demo" '')"
expect "a key after -o FILE" "eor/ui:0x06000001
eor/ui:0x06000002" "$(complete_at 5 "$tool" cat -o out "$demo" eor/ui)"
expect "a key after --output=FILE, split at '='" "eor/ui:0x06000001
eor/ui:0x06000002" "$(complete_at 6 "$tool" cat --output = out "$demo" eor/ui)"

# Labels of strangers, listed by the real tool: shell syntax, spaces,
# quotes, history expansion, break characters, a leading "-", and
# characters that act on a terminal.
cd "$scratch" || exit 1
hostile=(
  '$(touch${IFS}PWNZ)' 'two words' 'a!!b' 'q"k' "it's" 'back\slash' '-x' 'a:b' 'x=y@z' 'é'
  $'esc\e[31m' $'rlo\u202e' $'tab\there' $'new\nline' $'del\x7f'
)
write_zev hostile.zev "${hostile[@]}"
[[ $("$tool" check hostile.zev) == *'entries checked: 15, failures: 0'* ]] || {
  echo "FAIL: the tool does not read the fixture archive"
  exit 1
}
# Each row: the expected candidates ('|' between them), then COMP_CWORD and
# the words typed after "brindlecot-zev cat hostile.zev". A key that cannot be
# typed back as it is (control and bidi characters, a leading "-" before
# "--") is not offered.
cases=(
  '\$\(touch\$\{IFS\}PWNZ\):0x00000001|a\!\!b:0x00000001|a:b:0x00000001|back\\slash:0x00000001|it\'\''s:0x00000001|q\"k:0x00000001|two\ words:0x00000001|x=y@z:0x00000001|é:0x00000001'
  "3 ''"
  '-x:0x00000001'                        "4 -- '-'"
  '\$\(touch\$\{IFS\}PWNZ\):0x00000001'  "3 '\\\$\\('"
  'two\ words:0x00000001'                "3 'two\\ '"
  'q"k:0x00000001'                       "3 \"'q\""
  'q\"k:0x00000001'                      "3 '\"q'"
  "it'\\''s:0x00000001"                  "3 \"'it\""
  "it's:0x00000001"                      "3 '\"it'"
  'a!!b:0x00000001|a:b:0x00000001'       "3 \"'a\""
  'a:b:0x00000001'                       "3 '\"a'"
  'back\\slash:0x00000001'               "3 '\"back'"
  '0x00000001'                           "5 'q\\\"k' : ''"
  '0x00000001'                           "4 'q\\\"k' :"
  '0x00000001'                           "7 a : b : 0x"
  'b:0x00000001'                         "4 a :"
  'z:0x00000001'                         "6 x = y @"
  'two words:0x00000001'                 "3 \"'two words:0x\""
  ''                                     "3 esc"
)
for ((c = 0; c < ${#cases[@]}; c += 2)); do
  eval "typed=(${cases[c + 1]})"
  expect "hostile labels, typed: ${typed[*]:1}" "${cases[c]//|/$'\n'}" \
    "$(complete_at "${typed[0]}" "$tool" cat hostile.zev "${typed[@]:1}")"
done
expect "keys of a PATH typed in quotes" 'two\ words:0x00000001' \
  "$(complete_at 3 "$tool" which "'hostile.zev'" 'two\ ')"
# Each bare candidate read back by the shell is one word: the key itself.
mapfile -t offered < <(complete_at 3 "$tool" cat hostile.zev '')
words=()
for reply in "${offered[@]}"; do
  eval "words=($reply)"
  key=${words[0]}
  found=0
  for label in "${hostile[@]}"; do [[ $key == "$label:0x00000001" ]] && found=1; done
  ((${#words[@]} == 1 && found)) || {
    echo "FAIL: $reply reads back as ${#words[@]} word(s): ${words[*]}"
    ((failures++))
  }
done
[[ -e PWNZ ]] && {
  echo "FAIL: a completion ran a command substitution"
  ((failures++))
}

# Typed into an interactive bash: TAB completes each line, Enter runs it.
# Nothing runs but the tool, "!!" is not expanded, and the tool gets each key
# whole and finds it; a PATH with the same characters is quoted by bash. The
# line in an open quote comes last: were it left open, it would take in the
# lines after it.
n=0
for label in '$(touch${IFS}PWNZ)' 'two words' 'a!!b' 'q"k'; do
  write_zev "one-$((++n)).zev" "$label"
done
mkdir files && cp one-1.zev 'files/$(touch PWNZ)!!.zev'
typed=$(printf '%s\n' 'echo first' \
  $'brindlecot-zev cat one-1.zev \t' \
  $'brindlecot-zev cat one-2.zev \t' \
  $'brindlecot-zev which one-3.zev \t' \
  $'brindlecot-zev cat one-4.zev \t' \
  $'brindlecot-zev cat one-4.zev q\\"k:\t' \
  $'brindlecot-zev ls files/\t' \
  $'brindlecot-zev cat one-4.zev \'\t' \
  'exit')
expect "lines completed in an interactive bash" "$(printf '%s\n' \
  '0 <cat> <one-1.zev> <$(touch${IFS}PWNZ):0x00000001>' \
  '0 <cat> <one-2.zev> <two words:0x00000001>' \
  '0 <which> <one-3.zev> <a!!b:0x00000001>' \
  '0 <cat> <one-4.zev> <q"k:0x00000001>' \
  '0 <cat> <one-4.zev> <q"k:0x00000001>' \
  '0 <ls> <files/$(touch PWNZ)!!.zev>' \
  '0 <cat> <one-4.zev> <q"k:0x00000001>')" \
  "$(type_into_bash "$completion" "$tool" "$typed")"
[[ -e PWNZ ]] && {
  echo "FAIL: a completed line ran a command substitution"
  ((failures++))
}

# Bounded: at most 10,000 keys, read as they come, and a tool that does not
# finish is stopped (the limit shortened here) with what it had listed.
cat >many-tool <<'FAKE'
#!/usr/bin/env bash
[[ $* == 'ls --json -- somewhere' ]] || { echo "unexpected arguments: $*" >&2; exit 2; }
for ((i = 0; i < 20000; i++)); do
  printf '{"archive":"a.zev","namespace":"k","file_id":1,"key":"k%05d:0x00000001","type_id":0}\n' "$i"
done
printf '{"archive":"a.zev","namespace":"u","file_id":1,"key":"u:0x00000001","type_id":0}\n'
FAKE
cat >stuck-tool <<'FAKE'
#!/usr/bin/env bash
for key in first first second; do
  printf '{"archive":"a.zev","namespace":"n","file_id":1,"key":"%s:0x00000001","type_id":0}\n' "$key"
done
sleep 20 >/dev/null
printf '{"archive":"a.zev","namespace":"n","file_id":1,"key":"late:0x00000001","type_id":0}\n'
FAKE
chmod +x many-tool stuck-tool
expect "the first 10,000 matching keys" "$(printf 'k%05d:0x00000001\n' $(seq 0 9999))" \
  "$(complete_at 3 ./many-tool which somewhere k)"
expect "matching after 10,000 others" "u:0x00000001" \
  "$(complete_at 3 ./many-tool which somewhere u)"
expect "a tool that does not finish is stopped; each key once" \
  "$(printf '%s\n' first:0x00000001 second:0x00000001)" \
  "$(_brindlecot_complete_timeout=1 complete_at 3 ./stuck-tool which somewhere '')"

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "all completion checks passed"
