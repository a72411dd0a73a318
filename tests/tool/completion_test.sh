#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Drives the bash completion of brindlecot-tools as bash does (COMP_WORDS,
# COMP_CWORD, then the registered function) and checks the words it offers;
# then types into an interactive bash and checks what the completed lines run.
# Usage: completion_test.sh COMPLETION_FILE TOOL DEMO_DIR MAKE_DEMO
set -uo pipefail
completion=$1 tool=$2 demo=$3 make_demo=$4
# Absolute, since some checks run in a scratch directory.
[[ $completion == /* ]] || completion=$PWD/$completion
[[ $tool == /* ]] || tool=$PWD/$tool
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# shellcheck source=../support/completion_harness.sh
source "$(dirname "$0")/../support/completion_harness.sh"
load_completion "$completion" brindlecot-tools _brindlecot_tools

# The demo's tokens as the tool lists them; the first line gives their count.
listing=$("$tool" "$demo" --limit 1000) || {
  echo "FAIL: $tool $demo"
  exit 1
}
count=$(sed -n '1s/^loaded \([0-9]*\) soul emote tokens.*/\1/p' <<<"$listing")
tokens=$(sed '1d; s/ => .*//' <<<"$listing")
if [[ -z $count || $(wc -l <<<"$tokens") -ne $count || $count -lt 2 ]]; then
  echo "FAIL: cannot read the demo listing:"
  echo "$listing"
  exit 1
fi

# --token offers every token of the PATH already typed, wherever it stands.
expect "all tokens" "$tokens" "$(complete_at 3 "$tool" "$demo" --token '')"
expect "all tokens, PATH after the cursor" "$tokens" "$(complete_at 2 "$tool" --token '' "$demo")"
expect "tokens after --limit's value" "$tokens" \
  "$(complete_at 5 "$tool" --limit 3 "$demo" --token '')"
# A PATH that starts with "-" (after "--") reaches the tool as a PATH.
ln -s "$(cd "$demo" && pwd)" "$scratch/-demo"
expect "tokens of a PATH that starts with -" "$tokens" \
  "$(cd "$scratch" && complete_at 2 "$tool" --token '' -- -demo)"
# Only those that start with the typed text; "--token=" split or whole.
with_c=$(grep '^c' <<<"$tokens")
expect "tokens starting with c" "$with_c" "$(complete_at 3 "$tool" "$demo" --token c)"
[[ $with_c == *café* ]] || {
  echo "FAIL: the demo has no token café: $with_c"
  ((failures++))
}
expect "tokens after a split --token=" "$with_c" \
  "$(complete_at 4 "$tool" "$demo" --token = c)"
expect "tokens after a split --token= with nothing after it" "$tokens" \
  "$(complete_at 3 "$tool" "$demo" --token =)"
expect "tokens after a split --token=, PATH after the cursor" "$tokens" \
  "$(complete_at 2 "$tool" --token = "$demo")"
expect "tokens after a whole --token=" "$(sed 's/^/--token=/' <<<"$with_c")" \
  "$(complete_at 2 "$tool" "$demo" --token=c)"
expect "one token" "wave" "$(complete_at 3 "$tool" "$demo" --token wav)"
expect "no token matches" "" "$(complete_at 3 "$tool" "$demo" --token zzz)"

# The tool reads nothing from the shell's input: an archive that is
# /dev/stdin would otherwise read the terminal (here, an archive that would
# list tokens).
ln -s /dev/stdin "$scratch/stdin.zev"
expect "a PATH that is /dev/stdin does not read the shell's input" "" \
  "$(complete_at 3 "$tool" "$scratch/stdin.zev" --token '' <"$demo/core.zev")"
# Nothing when there is no PATH or the tool fails on it.
expect "no PATH" "" "$(complete_at 2 "$tool" --token '')"
expect "PATH that does not open" "" "$(complete_at 3 "$tool" "$scratch/none" --token '')"
expect "--limit takes a number" "" "$(complete_at 3 "$tool" "$demo" --limit '')"

# Archives of strangers: a token holding " => " (which would cut a text
# listing's row short) and tokens holding "!" (history expansion), made with
# the demo's own generator and listed by the real tool.
hostile="$scratch/hostile"
mkdir -p "$hostile/src"
printf '%s\n' '[tokens]' $'arrow => x\tArrow' $'arrow\tArrow' $'boo!\tArrow' $'boo!$(touch pwned)\tArrow' \
  '[poses]' $'Arrow\tYou point.\tpoints => there.' >"$hostile/src/chat_pose_table.txt"
cp "$hostile/src/chat_pose_table.txt" "$hostile/src/chat_pose_table_old.txt"
"$make_demo" "$hostile/src" "$hostile" || {
  echo "FAIL: make_demo $hostile"
  exit 1
}
expect "a token holding ' => ' is offered whole" "$(printf '%s\n' arrow 'arrow\ =\>\ x')" \
  "$(complete_at 3 "$tool" "$hostile/core.zev" --token arr)"
expect "'!' escaped when unquoted" "$(printf '%s\n' 'boo\!' 'boo\!\$\(touch\ pwned\)')" \
  "$(complete_at 3 "$tool" "$hostile/core.zev" --token boo)"
expect "'!' is safe in single quotes" "$(printf '%s\n' 'boo!' 'boo!$(touch pwned)')" \
  "$(complete_at 3 "$tool" "$hostile/core.zev" --token "'boo")"
expect "'!' cannot be made safe in double quotes: not offered" "" \
  "$(complete_at 3 "$tool" "$hostile/core.zev" --token '"boo')"
expect "a token after '=' in a split --token=" '\>\ x' \
  "$(complete_at 5 "$tool" "$hostile/core.zev" --token = 'arrow\ ' =)"
# Typed into an interactive bash: TAB completes each line, Enter runs it;
# nothing runs but the tool, "!" is not expanded, the tool finds each token.
typed=$(cd "$scratch" && printf '%s\n' 'echo first' \
  $'brindlecot-tools hostile/core.zev --token boo\\!\\$\t' \
  $'brindlecot-tools hostile/core.zev --token=arrow\\ =\t' \
  $'brindlecot-tools hostile/core.zev --token \'boo!$\t' \
  'exit')
expect "lines completed in an interactive bash" "$(printf '%s\n' \
  '0 <hostile/core.zev> <--token> <boo!$(touch pwned)>' \
  '0 <hostile/core.zev> <--token=arrow => x>' \
  '0 <hostile/core.zev> <--token> <boo!$(touch pwned)>')" \
  "$(cd "$scratch" && type_into_bash "$completion" "$tool" "$typed")"
[[ -e $scratch/pwned ]] && {
  echo "FAIL: a completed line ran a command substitution"
  ((failures++))
}

# Stand-in tools print the JSON listing the completion asks for. A token
# with spaces or quotes is offered quoted; one that cannot be typed back as
# it is (a newline, NUL, ESC, a right-to-left override) is not offered.
fake="$scratch/fake-tool"
cat >"$fake" <<'FAKE'
#!/usr/bin/env bash
[[ $* == '--json --limit all -- '* ]] || { echo "unexpected arguments: $*" >&2; exit 2; }
[[ ${!#} == fails ]] && exit 1
printf '%s\n' '{"tokens":8,"poses":2,"rows":[' \
  '{"token":"big wave","pose":"Wave","my_emote":null,"other_emote":null},' \
  '{"token":"it'\''s","pose":"Nod","my_emote":"You nod.","other_emote":"nods."},' \
  '{"token":"new\nline","pose":"Nod","my_emote":"You nod.","other_emote":"nods."},' \
  '{"token":"nul\u0000","pose":"Nod","my_emote":"You nod.","other_emote":"nods."},' \
  '{"token":"plain","pose":"Nod","my_emote":"You nod.","other_emote":"nods."},' \
  '{"token":"red\u001b[31m","pose":"Nod","my_emote":"You nod.","other_emote":"nods."},' \
  '{"token":"rlo\u202e","pose":"Nod","my_emote":"You nod.","other_emote":"nods."},' \
  '{"token":"say \"hi\" \\o/","pose":"Nod","my_emote":"You nod.","other_emote":"nods."}' \
  '],"truncated":0}'
FAKE
chmod +x "$fake"
expect "quoted tokens" "$(printf '%s\n' 'big\ wave' "it\\'s" plain 'say\ \"hi\"\ \\o/')" \
  "$(complete_at 3 "$fake" somewhere --token '')"
expect "typed with a backslash" 'big\ wave' "$(complete_at 3 "$fake" somewhere --token 'big\ ')"
# Inside a quote the user opened, readline closes it after the reply.
expect "typed in single quotes" 'big wave' "$(complete_at 3 "$fake" somewhere --token "'big w")"
expect "typed in double quotes" 'big wave' "$(complete_at 3 "$fake" somewhere --token '"big w')"
expect "a quote in single quotes" "it'\\''s" "$(complete_at 3 "$fake" somewhere --token "'it")"
expect "a quote in double quotes" "it's" "$(complete_at 3 "$fake" somewhere --token '"it')"
expect "quotes and a backslash in double quotes" 'say \"hi\" \\o/' \
  "$(complete_at 3 "$fake" somewhere --token '"say')"
expect "a token holding a newline is not offered, nor cut at it" "" \
  "$(complete_at 3 "$fake" somewhere --token 'n')"
expect "tool fails" "" "$(complete_at 3 "$fake" fails --token '')"

# Bounded: at most 10,000 tokens, read as they come, and a tool that does
# not finish is stopped (the limit shortened here) with what it had listed.
many="$scratch/many-tool"
cat >"$many" <<'FAKE'
#!/usr/bin/env bash
echo '{"tokens":20000,"poses":1,"rows":['
for ((i = 0; i < 20000; i++)); do
  printf '{"token":"t%05d","pose":"P","my_emote":null,"other_emote":null},\n' "$i"
done
echo '{"token":"u","pose":"P","my_emote":null,"other_emote":null}'
echo '],"truncated":0}'
FAKE
chmod +x "$many"
offered=$(complete_at 3 "$many" somewhere --token t)
expect "the first 10,000 matching tokens" "$(printf 't%05d\n' $(seq 0 9999))" "$offered"
expect "matching after 10,000 others" "u" "$(complete_at 3 "$many" somewhere --token u)"
stuck="$scratch/stuck-tool"
cat >"$stuck" <<'FAKE'
#!/usr/bin/env bash
printf '%s\n' '{"tokens":3,"poses":1,"rows":[' \
  '{"token":"first","pose":"P","my_emote":null,"other_emote":null},' \
  '{"token":"second","pose":"P","my_emote":null,"other_emote":null},'
exec sleep 1000
FAKE
chmod +x "$stuck"
expect "a tool that does not finish is stopped" "$(printf '%s\n' first second)" \
  "$(_brindlecot_complete_timeout=1 complete_at 3 "$stuck" somewhere --token '')"

# Options after "-": the names --help lists.
help_options=$("$tool" --help | grep '^  -' | sed 's/^  //; s/   .*//; s/, /\n/g' | sed 's/ .*//' | sort)
[[ $help_options == *--token* ]] || {
  echo "FAIL: no options read from --help: $help_options"
  ((failures++))
}
expect "options are those of --help" "$help_options" \
  "$(complete_at 1 "$tool" - | sort)"
expect "long option prefix" "--limit" "$(complete_at 2 "$tool" "$demo" --l)"
expect "after --, a dash is a PATH" "" "$(complete_at 2 "$tool" -- -)"

# PATH: directories and *.zev archives, nothing else; one PATH only.
mkdir -p "$scratch/tree/sub" "$scratch/tree/dir.zev"
touch "$scratch/tree/a.zev" "$scratch/tree/notes.txt"
# In the order the file system lists them, which readline sorts.
expect "PATH candidates" \
  "$(printf '%s\n' "$scratch/tree/a.zev" "$scratch/tree/dir.zev" "$scratch/tree/sub")" \
  "$(complete_at 1 "$tool" "$scratch/tree/" | sort)"
expect "second PATH" "" "$(complete_at 2 "$tool" "$demo" "$scratch/tree/")"

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all completion checks passed"
