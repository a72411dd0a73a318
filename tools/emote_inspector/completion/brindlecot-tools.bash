# SPDX-License-Identifier: MIT
# Bash completion for brindlecot-tools.
# Options after "-"; directories and *.zev archives for PATH; for --token, the
# tokens of the catalog at the PATH already on the command line, listed by the
# tool itself. Needs only bash's own builtins (no bash-completion helpers).

# The options --help lists; tests/tool/completion_test.sh fails when the two
# differ.
_brindlecot_tools_options=(--token --limit --json -h --help -V --version)

# A word as the shell will pass it: quotes and backslashes removed, a leading
# ~/ expanded. Enough for paths typed at a prompt; no other expansion is done.
_brindlecot_tools_dequote() {
  local word=$1
  case $word in
    \'*) word=${word#\'}; word=${word%\'} ;;
    \"*) word=${word#\"}; word=${word%\"} ;;
    *)
      local plain='' i
      for ((i = 0; i < ${#word}; i++)); do
        if [[ ${word:i:1} == \\ ]]; then ((i++)); fi
        plain+=${word:i:1}
      done
      word=$plain
      ;;
  esac
  # shellcheck disable=SC2088 # a literal "~/" typed by the user
  [[ $word == '~/'* ]] && word=$HOME/${word#'~/'}
  printf '%s' "$word"
}

# One TAB costs at most this many seconds of the tool's time and offers at
# most this many tokens, however large the catalog.
_brindlecot_tools_timeout=3
_brindlecot_tools_max_tokens=10000

# The tokens of the catalog at $2 that start with $3, one a line, in the
# tool's order, at most _brindlecot_tools_max_tokens of them, as tool $1
# lists them in JSON: one row a line, each starting with its token as a JSON
# string. Streamed, never held whole, and filtered before the shell reads a
# line. A token is given back only when its JSON form escapes nothing but
# quotes and backslashes: one holding a newline, NUL or another character
# that could act on a terminal cannot be typed back as it is, and is left
# out. Nothing when the tool fails.
_brindlecot_tools_tokens() {
  # Input from nowhere: a PATH such as /dev/stdin must not read the terminal.
  timeout "$_brindlecot_tools_timeout" "$1" --json --limit all -- "$2" </dev/null 2>/dev/null |
    LC_ALL=C sed -n 's/^{"token":"\(\([^"\\]\|\\[\\"]\)*\)","pose":.*/\1/; T; s/\\\(.\)/\1/g; p' |
    PREFIX=$3 LC_ALL=C awk 'substr($0, 1, length(ENVIRON["PREFIX"])) == ENVIRON["PREFIX"]' |
    head -n "$_brindlecot_tools_max_tokens"
}

_brindlecot_tools() {
  COMPREPLY=()
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev='' before_prev=''
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  ((COMP_CWORD > 1)) && before_prev=${COMP_WORDS[COMP_CWORD - 2]}

  # The PATH already typed (any word but the current one) and whether "--"
  # ended the options before the current word. Bash may split "--opt=value"
  # into "--opt", "=", "value".
  # "--" after the current word still makes the words after it PATHs.
  local path='' have_path=0 ended=0 positional=0 i=1 word
  while ((i < ${#COMP_WORDS[@]})); do
    word=${COMP_WORDS[i]}
    if ((i == COMP_CWORD)); then
      ((i++))
      continue
    fi
    if ((positional)); then
      ((have_path)) || { path=$word; have_path=1; }
    else
      case $word in
        --)
          positional=1
          ((i < COMP_CWORD)) && ended=1
          ;;
        --token | --limit)
          # Past the "=" of a split "--opt=value", unless the cursor is on it.
          if [[ ${COMP_WORDS[i + 1]-} == '=' ]] && ((i + 1 != COMP_CWORD)); then
            ((i += 2))
          else
            ((i++))
          fi
          ;;
        -*) ;;
        *) ((have_path)) || { path=$word; have_path=1; } ;;
      esac
    fi
    ((i++))
  done

  # The value of --token: "--token VALUE", "--token=VALUE" kept whole, or
  # split at "=" (then readline completes the text after the "=", which is
  # the current word unless nothing follows the "=" yet).
  local prefix='' token_value=0
  if ((!ended)); then
    if [[ $prev == --token ]]; then
      token_value=1
      [[ $cur == '=' ]] && cur=''
    elif [[ $prev == '=' && $before_prev == --token ]]; then
      token_value=1
    elif [[ $cur == --token=* ]]; then
      token_value=1
      prefix=--token=
      cur=${cur#--token=}
    fi
  fi
  if ((token_value)); then
    ((have_path)) || return 0
    local typed token quoted
    typed=$(_brindlecot_tools_dequote "$cur")
    local tool
    tool=$(_brindlecot_tools_dequote "${COMP_WORDS[0]}")
    # Inside a quote the user opened, readline inserts the reply after it and
    # closes it: each token is then quoted the way that quote needs.
    local quote=${cur:0:1}
    while IFS= read -r token; do
      if [[ $token == "$typed"* ]]; then
        case $quote in
          \') quoted=${token//\'/\'\\\'\'} ;;
          \")
            # History expansion acts on "!" even inside double quotes, and
            # no escape stops it there: such a token is not offered.
            [[ $token == *!* ]] && continue
            quoted=${token//\\/\\\\}
            quoted=${quoted//\"/\\\"}
            quoted=${quoted//\$/\\\$}
            quoted=${quoted//\`/\\\`}
            ;;
          *) printf -v quoted '%q' "$token" ;;
        esac
        COMPREPLY+=("$prefix$quoted")
      fi
    done < <(_brindlecot_tools_tokens "$tool" "$(_brindlecot_tools_dequote "$path")" "$typed")
    return 0
  fi
  # A number: nothing to offer.
  if ((!ended)) && [[ $prev == --limit || ($prev == '=' && $before_prev == --limit) ||
    $cur == --limit=* ]]; then
    return 0
  fi

  if ((!ended)) && [[ $cur == -* ]]; then
    local option
    for option in "${_brindlecot_tools_options[@]}"; do
      [[ $option == "$cur"* ]] && COMPREPLY+=("$option")
    done
    return 0
  fi

  # The tool takes one PATH.
  ((have_path)) && return 0
  # As file names: bash then quotes them and ends a directory with "/".
  compopt -o filenames 2>/dev/null
  local name
  mapfile -t COMPREPLY < <(compgen -d -- "$cur")
  while IFS= read -r name; do
    [[ -d $name ]] || COMPREPLY+=("$name")
  done < <(compgen -f -X '!*.zev' -- "$cur")
}

complete -F _brindlecot_tools brindlecot-tools
