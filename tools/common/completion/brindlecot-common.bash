# SPDX-License-Identifier: MIT
# What the bash completions of brindlecot-tools and brindlecot-zev share: the
# words as the shell splits them, a typed word read as the shell reads it,
# file names, and the values a tool lists in JSON offered as candidates
# quoted for the shell. Each completion script sources this file from the
# source tree; the installed scripts hold it inline (cmake/install.cmake),
# since bash-completion loads each of them on its own, by command name.
#
# Values come from archives of strangers, so none reaches the command line
# as shell syntax: each candidate is quoted for the place it goes (bare,
# inside a quote the user opened) and reads back as the value. A value is
# not offered when it cannot be typed back as it is: when its JSON string
# holds an escape other than \" and \\ (the tools write every control and
# bidi character as an escape, which would act on the terminal in the list
# of candidates), and inside an open double quote when it holds "!", which
# history expansion acts on there and no escape stops.

# One TAB costs at most this many seconds of the tool's time and offers at
# most this many candidates, however large the archive.
_brindlecot_complete_timeout=3
_brindlecot_complete_max=10000

# Bash splits words at the characters of COMP_WORDBREAKS, and ':' (in every
# key), '=' (in "--opt=value") and '@' may stand inside one word. Sets
# _brindlecot_complete_words to COMP_WORDS with such pieces joined back,
# _brindlecot_complete_cword to the index of the current word in it, and
# _brindlecot_complete_keep to the number of that word's characters that
# readline keeps: those before the piece under the cursor, which it replaces.
# The piece after a cursor that stands on such a character is another word.
_brindlecot_complete_split() {
  local i piece last glue
  _brindlecot_complete_words=()
  _brindlecot_complete_cword=0
  _brindlecot_complete_keep=0
  for ((i = 0; i < ${#COMP_WORDS[@]}; i++)); do
    piece=${COMP_WORDS[i]}
    last=$((${#_brindlecot_complete_words[@]} - 1))
    glue=0
    if ((i > 1)); then
      if [[ $piece == [:=@] ]]; then
        glue=1
      elif [[ ${COMP_WORDS[i - 1]} == [:=@] ]] && ((i - 1 != COMP_CWORD)); then
        glue=1
      fi
    fi
    if ((glue)); then
      if ((i == COMP_CWORD)); then
        _brindlecot_complete_keep=${#_brindlecot_complete_words[last]}
        # Readline replaces nothing after the cursor's break character.
        [[ $piece == [:=@] ]] && ((_brindlecot_complete_keep++))
      fi
      _brindlecot_complete_words[last]+=$piece
    else
      _brindlecot_complete_words+=("$piece")
      ((last++))
    fi
    ((i == COMP_CWORD)) && _brindlecot_complete_cword=$last
  done
}

# Reads WORD as the shell does, without expanding anything: sets
# _brindlecot_complete_text to WORD without its quotes and backslashes, and
# _brindlecot_complete_open to the index of a quote WORD leaves open, or -1.
_brindlecot_complete_read() {
  local word=$1 text='' quote='' open=-1 c i
  for ((i = 0; i < ${#word}; i++)); do
    c=${word:i:1}
    if [[ $quote == "'" ]]; then
      if [[ $c == "'" ]]; then quote=''; else text+=$c; fi
    elif [[ $quote == '"' ]]; then
      if [[ $c == '"' ]]; then
        quote=''
      elif [[ $c == \\ && ${word:i+1:1} == [\"\\\$\`] ]]; then
        ((i++))
        text+=${word:i:1}
      else
        text+=$c
      fi
    elif [[ $c == "'" || $c == '"' ]]; then
      quote=$c
      open=$i
    elif [[ $c == \\ ]]; then
      ((i++))
      text+=${word:i:1}
    else
      text+=$c
    fi
  done
  [[ -n $quote ]] || open=-1
  _brindlecot_complete_text=$text
  _brindlecot_complete_open=$open
}

# Sets _brindlecot_complete_text to the file name WORD stands for, as a
# command gets it: read as above, a leading unquoted ~/ expanded.
_brindlecot_complete_path() {
  _brindlecot_complete_read "$1"
  # shellcheck disable=SC2088 # a literal "~/" typed by the user
  [[ $1 == '~/'* ]] && _brindlecot_complete_text=$HOME/${_brindlecot_complete_text#'~/'}
}

# _brindlecot_complete_files WORD KEEP LEAD [archives]: fills COMPREPLY with
# the file names that complete WORD, the current word as typed, of which
# readline replaces all but the first KEEP characters; LEAD is text the word
# holds before the name (such as "--output="). With "archives", only
# directories and *.zev files. Readline quotes them, as file names.
_brindlecot_complete_files() {
  local word=$1 keep=$2 lead=$3 kind=${4-} typed head name names=()
  _brindlecot_complete_read "$word"
  typed=$_brindlecot_complete_text
  ((_brindlecot_complete_open >= keep)) && keep=$((_brindlecot_complete_open + 1))
  [[ $typed == "$lead"* ]] || return 0
  _brindlecot_complete_read "${word:0:keep}"
  head=$_brindlecot_complete_text
  typed=${typed#"$lead"}
  if [[ $kind == archives ]]; then
    mapfile -t -n "$_brindlecot_complete_max" names < <(
      compgen -d -- "$typed"
      compgen -f -X '!*.zev' -- "$typed" | while IFS= read -r name; do
        [[ -d $name ]] || printf '%s\n' "$name"
      done
    )
  else
    mapfile -t -n "$_brindlecot_complete_max" names < <(compgen -f -- "$typed")
  fi
  for name in "${names[@]}"; do
    name=$lead$name
    COMPREPLY+=("${name#"$head"}")
  done
  compopt -o filenames 2>/dev/null
  return 0
}

# Picks the values out of JSON lines for _brindlecot_complete_values; the
# environment holds its parameters. A value is the string of the first
# "FIELD":"..." of a line: inside a JSON string every quote is escaped, so
# that text cannot stand in another string. Streams and stops at the cap.
# shellcheck disable=SC2016 # awk's own program
_brindlecot_complete_awk='
function json(s,   out, i, c) {
  out = ""
  for (i = 1; i <= length(s); i++) {
    c = substr(s, i, 1)
    if (c == "\"" || c == "\\") out = out "\\"
    out = out c
  }
  return out
}
function unescape(s,   out, at) {
  out = ""
  while ((at = index(s, "\\")) > 0) {
    out = out substr(s, 1, at - 1) substr(s, at + 1, 1)
    s = substr(s, at + 2)
  }
  return out s
}
function quoted(s,   out, i, c) {
  out = ""
  for (i = 1; i <= length(s); i++) {
    c = substr(s, i, 1)
    if (quote == "\047") {
      if (c == "\047") c = "\047\\\047\047"
    } else if (index(special, c)) {
      c = "\\" c
    }
    out = out c
  }
  return out
}
BEGIN {
  field = "\"" ENVIRON["_BC_FIELD"] "\":\""
  prefix = json(ENVIRON["_BC_PREFIX"])
  lead = ENVIRON["_BC_LEAD"]
  strip = length(ENVIRON["_BC_HEAD"])
  quote = ENVIRON["_BC_QUOTE"]
  no_dash = ENVIRON["_BC_NO_DASH"] == 1
  max = ENVIRON["_BC_MAX"] + 0
  # What a backslash must keep from the shell: inside double quotes, the
  # four characters special there; elsewhere every character the shell
  # or history expansion acts on. Bytes of other UTF-8 characters pass.
  if (quote == "\"") special = "\\\"$`"
  else special = " !\"#$&\047()*;<>?[\\]^`{|}~"
  if (max < 1) exit
}
(at = index($0, field)) {
  rest = substr($0, at + length(field))
  # Cheap test first: the typed prefix as the tool escapes it.
  if (substr(rest, 1, length(prefix)) != prefix) next
  if (!match(rest, /^([^"\\]|\\["\\])*"/)) next
  value = unescape(substr(rest, 1, RLENGTH - 1))
  word = lead value
  if (no_dash && substr(word, 1, 1) == "-") next
  word = substr(word, strip + 1)
  if (quote == "\"" && index(word, "!")) next
  # Only what is offered is remembered: at most the cap.
  if (seen[value]++) next
  print quoted(word)
  if (++count >= max) exit
}'

# _brindlecot_complete_values [--no-dash] WORD KEEP LEAD FIELD COMMAND...:
# fills COMPREPLY with the candidates for WORD, the current word as typed, of
# which readline replaces all but the first KEEP characters: LEAD (text the
# word holds before the value, such as "--token=") and a value of FIELD, as
# COMMAND lists them one JSON object a line, that starts with the text WORD
# stands for. In the tool's order, each once, at most
# _brindlecot_complete_max of them; nothing when COMMAND fails. COMMAND gets
# no input (a PATH such as /dev/stdin must not read the terminal) and
# _brindlecot_complete_timeout seconds; its output is filtered as it comes,
# never held whole. With --no-dash, no candidate that starts with "-" (a
# command would take it for an option).
_brindlecot_complete_values() {
  local no_dash=0
  if [[ $1 == --no-dash ]]; then
    no_dash=1
    shift
  fi
  local word=$1 keep=$2 lead=$3 field=$4 typed head quote=''
  shift 4
  _brindlecot_complete_read "$word"
  typed=$_brindlecot_complete_text
  # Inside a quote the user opened, readline replaces what follows the
  # quote, and closes it after a sole candidate.
  if ((_brindlecot_complete_open >= 0)); then
    quote=${word:_brindlecot_complete_open:1}
    ((_brindlecot_complete_open >= keep)) && keep=$((_brindlecot_complete_open + 1))
  fi
  [[ $typed == "$lead"* ]] || return 0
  _brindlecot_complete_read "${word:0:keep}"
  head=$_brindlecot_complete_text
  mapfile -t COMPREPLY < <(
    timeout "$_brindlecot_complete_timeout" "$@" </dev/null 2>/dev/null |
      _BC_FIELD=$field _BC_PREFIX=${typed#"$lead"} _BC_LEAD=$lead _BC_HEAD=$head \
        _BC_QUOTE=$quote _BC_NO_DASH=$no_dash _BC_MAX=$_brindlecot_complete_max \
        LC_ALL=C awk "$_brindlecot_complete_awk"
  )
  return 0
}
