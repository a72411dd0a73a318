#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Drives the bash completion of brindlecot-tools as bash does (COMP_WORDS,
# COMP_CWORD, then the registered function) and checks the words it offers.
# Usage: completion_test.sh COMPLETION_FILE TOOL DEMO_DIR
set -uo pipefail
completion=$1 tool=$2 demo=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# shellcheck source=/dev/null
source "$completion" || {
  echo "FAIL: sourcing $completion"
  exit 1
}
registered=$(complete -p brindlecot-tools)
if [[ $registered != "complete -F _brindlecot_tools brindlecot-tools" ]]; then
  echo "FAIL: registered as: $registered"
  exit 1
fi

# complete CWORD WORD... : the offered words, one a line, in the order offered.
complete_at() {
  COMP_CWORD=$1
  shift
  COMP_WORDS=("$@")
  COMPREPLY=()
  _brindlecot_tools
  ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}"
}

# expect NAME EXPECTED ACTUAL
expect() {
  if [[ $2 != "$3" ]]; then
    echo "FAIL: $1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3")
    ((failures++))
  fi
}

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

# A stand-in tool: a token with spaces or quotes is cut at its first " => "
# and offered quoted; the count line and a truncation line are not tokens.
fake="$scratch/fake-tool"
cat >"$fake" <<'FAKE'
#!/usr/bin/env bash
[[ ${!#} == fails ]] && { echo "loaded 1 soul emote tokens and 1 poses"; echo "x => X => y"; exit 1; }
printf '%s\n' "loaded 3 soul emote tokens and 2 poses" "big wave => Wave => waves => twice." \
  "it's => Nod => nods." "plain => Nod => nods." \
  "... truncated 2 additional tokens; rerun with --limit to see more"
FAKE
chmod +x "$fake"
expect "quoted tokens" "$(printf '%s\n' 'big\ wave' "it\\'s" plain)" \
  "$(complete_at 3 "$fake" somewhere --token '')"
expect "typed with a backslash" 'big\ wave' "$(complete_at 3 "$fake" somewhere --token 'big\ ')"
# Inside a quote the user opened, readline closes it after the reply.
expect "typed in single quotes" 'big wave' "$(complete_at 3 "$fake" somewhere --token "'big w")"
expect "typed in double quotes" 'big wave' "$(complete_at 3 "$fake" somewhere --token '"big w')"
expect "a quote in single quotes" "it'\\''s" "$(complete_at 3 "$fake" somewhere --token "'it")"
expect "a quote in double quotes" "it's" "$(complete_at 3 "$fake" somewhere --token '"it')"
expect "tool fails" "" "$(complete_at 3 "$fake" fails --token '')"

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
