# SPDX-License-Identifier: MIT
# Bash completion for brindlecot-zev.
# The commands first; then each command's options after "-"; directories and
# *.zev archives for PATH; for KEY (cat, which) and GLOB (extract), the keys
# of the PATH already typed, as `ls --json` lists them; after -n, its
# namespaces; files after -o and -C, archives after --before (pack), any
# file for encode's DOC.
# Needs bash's own builtins,
# timeout and awk (no bash-completion helpers).
#
# A key comes from an archive and its label may hold any text: each is
# offered quoted for the shell, decoded from the JSON, and reads back as the
# key (see the shared part below for the keys that cannot be typed back and
# are left out). A key that starts with "-" is offered only after "--", since
# the tool would take it for an option. One TAB is bounded in time and
# candidates however large the archive.

# The shared part, from the source tree; an installed script holds it here.
# shellcheck source=../../common/completion/brindlecot-common.bash
source "$(dirname -- "$(readlink -f -- "${BASH_SOURCE[0]}")")/../../common/completion/brindlecot-common.bash"

_brindlecot_zev_commands=(ls cat which check extract pack decode encode)
_brindlecot_zev_tool_options=(-h --help -V --version)

# The options of command $1, as its --help lists them.
_brindlecot_zev_options() {
  case $1 in
    cat) printf '%s\n' -o --output -f --force --json -h --help ;;
    check) printf '%s\n' -j --threads --json -h --help ;;
    extract)
      printf '%s\n' -C --directory -n --namespace --all-copies --decode -f --force -j --threads \
        --json -h --help
      ;;
    pack) printf '%s\n' -o --output -l --level -f --force -j --threads --before --json -h --help ;;
    decode | encode) printf '%s\n' -o --output -f --force -h --help ;;
    *) printf '%s\n' --json -h --help ;;
  esac
}

_brindlecot_zev() {
  COMPREPLY=()
  _brindlecot_complete_split
  local words=("${_brindlecot_complete_words[@]}")
  local cword=$_brindlecot_complete_cword keep=$_brindlecot_complete_keep
  local cur=${words[cword]} prev=''
  ((cword > 0)) && prev=${words[cword - 1]}

  # The command and the positionals typed before the current word.
  local command='' positionals=() i word ended=0
  for ((i = 1; i < cword; i++)); do
    word=${words[i]}
    if ((!ended)); then
      case $word in
        --) ended=1; continue ;;
        -o | --output | -C | --directory | -n | --namespace | -l | --level | -j | --threads | \
          --before)
          ((i++))
          continue
          ;;
        -*) continue ;;
      esac
    fi
    if [[ -z $command ]]; then command=$word; else positionals+=("$word"); fi
  done

  if ((!ended)); then
    case $prev in
      -o | --output | -C | --directory)
        _brindlecot_complete_files "$cur" "$keep" ''
        return 0
        ;;
      --before)
        _brindlecot_complete_files "$cur" "$keep" '' archives
        return 0
        ;;
      -l | --level | -j | --threads) return 0 ;;
    esac
    case $cur in
      --output=* | --directory=*)
        _brindlecot_complete_files "$cur" "$keep" "${cur%%=*}="
        return 0
        ;;
      --before=*)
        _brindlecot_complete_files "$cur" "$keep" --before= archives
        return 0
        ;;
    esac
  fi
  if [[ -z $command ]]; then
    local names=("${_brindlecot_zev_commands[@]}")
    [[ $cur == -* ]] && names=("${_brindlecot_zev_tool_options[@]}")
    mapfile -t COMPREPLY < <(compgen -W "${names[*]}" -- "$cur")
    return 0
  fi
  if [[ $cur == -* ]] && ((!ended)); then
    mapfile -t COMPREPLY < <(compgen -W "$(_brindlecot_zev_options "$command")" -- "$cur")
    return 0
  fi
  # A namespace comes from the PATH already typed; none before it.
  local namespace=0
  [[ $command == extract ]] && ((!ended)) && [[ $prev == -n || $prev == --namespace ]] &&
    namespace=1
  if ((${#positionals[@]} == 0)); then
    # encode reads a document, which may be any file.
    if [[ $command == encode ]]; then
      _brindlecot_complete_files "$cur" "$keep" ''
    else
      ((namespace)) || _brindlecot_complete_files "$cur" "$keep" '' archives
    fi
    return 0
  fi
  local tool path dash=(--no-dash)
  ((ended)) && dash=()
  _brindlecot_complete_path "${words[0]}"
  tool=$_brindlecot_complete_text
  _brindlecot_complete_path "${positionals[0]}"
  path=$_brindlecot_complete_text
  if ((namespace)); then
    _brindlecot_complete_values "$cur" "$keep" '' namespace "$tool" ls --json -- "$path"
  elif { ((${#positionals[@]} == 1)) && [[ $command == cat || $command == which ]]; } ||
    [[ $command == extract ]]; then
    _brindlecot_complete_values "${dash[@]}" "$cur" "$keep" '' key "$tool" ls --json -- "$path"
  fi
  return 0
}

complete -F _brindlecot_zev brindlecot-zev
