# SPDX-License-Identifier: MIT
# Bash completion for brindlecot-zev.
# The commands first; then each command's options after "-"; directories and
# *.zev archives for PATH; for KEY (cat, which), the keys of the PATH already
# typed, as `ls --json` lists them; files after -o. Needs only bash's own
# builtins (no bash-completion helpers).

_brindlecot_zev_commands=(ls cat which check)
_brindlecot_zev_tool_options=(-h --help -V --version)

# The options of command $1, as its --help lists them.
_brindlecot_zev_options() {
  case $1 in
    cat) printf '%s\n' -o --output --json -h --help ;;
    *) printf '%s\n' --json -h --help ;;
  esac
}

# The keys of the archives at $2, one a line, as tool $1 lists them.
_brindlecot_zev_keys() {
  local line
  # Input from nowhere: a PATH such as /dev/stdin must not read the terminal.
  "$1" ls --json -- "$2" </dev/null 2>/dev/null | while IFS= read -r line; do
    [[ $line =~ \"key\":\"([^\"]*)\" ]] && printf '%s\n' "${BASH_REMATCH[1]}"
  done | sort -u
}

_brindlecot_zev() {
  COMPREPLY=()
  # Bash splits words at ':' (COMP_WORDBREAKS), and every key holds one: the
  # pieces are joined back, and the offered words are cut to the last piece.
  local k=$COMP_CWORD cur=${COMP_WORDS[COMP_CWORD]}
  while ((k > 1)) && [[ ${COMP_WORDS[k]} == : || ${COMP_WORDS[k - 1]} == : ]]; do
    ((k--))
    cur=${COMP_WORDS[k]}$cur
  done
  local prev=''
  ((k > 0)) && prev=${COMP_WORDS[k - 1]}

  # The command and the positionals typed before the current word.
  local command='' positionals=() i word ended=0
  for ((i = 1; i < k; i++)); do
    word=${COMP_WORDS[i]}
    if ((!ended)); then
      case $word in
        --) ended=1; continue ;;
        -o | --output) ((i++)); continue ;;
        -*) continue ;;
      esac
    fi
    if [[ -z $command ]]; then command=$word; else positionals+=("$word"); fi
  done

  local candidates=()
  if [[ $prev == -o || $prev == --output ]] && ((!ended)); then
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    compopt -o filenames 2>/dev/null
    return 0
  fi
  if [[ -z $command ]]; then
    local words=("${_brindlecot_zev_commands[@]}")
    [[ $cur == -* ]] && words=("${_brindlecot_zev_tool_options[@]}")
    mapfile -t COMPREPLY < <(compgen -W "${words[*]}" -- "$cur")
    return 0
  fi
  if [[ $cur == -* ]] && ((!ended)); then
    mapfile -t COMPREPLY < <(compgen -W "$(_brindlecot_zev_options "$command")" -- "$cur")
    return 0
  fi
  if ((${#positionals[@]} == 0)); then
    mapfile -t COMPREPLY < <(compgen -d -- "$cur"; compgen -f -X '!*.zev' -- "$cur")
    compopt -o filenames 2>/dev/null
    return 0
  fi
  if ((${#positionals[@]} == 1)) && [[ $command == cat || $command == which ]]; then
    mapfile -t candidates < <(_brindlecot_zev_keys "${COMP_WORDS[0]}" "${positionals[0]}")
    local key
    for key in "${candidates[@]}"; do
      [[ $key == "$cur"* ]] || continue
      [[ $cur == *:* ]] && key=${key#"${cur%:*}:"}
      COMPREPLY+=("$key")
    done
  fi
  return 0
}

complete -F _brindlecot_zev brindlecot-zev
