# SPDX-License-Identifier: MIT
# Bash completion for brindlecot-tools.
# Options after "-"; directories and *.zev archives for PATH; for --token, the
# tokens of the catalog at the PATH already on the command line, listed by the
# tool itself. Needs bash's own builtins, timeout and awk (no bash-completion
# helpers).
#
# A token comes from an archive and may hold any text: each is offered
# quoted for the shell, decoded from the JSON, and reads back as the token
# (see the shared part below for the tokens that cannot be typed back and are
# left out). One TAB is bounded in time and candidates however large the
# catalog.

# The shared part, from the source tree; an installed script holds it here.
# shellcheck source=../../common/completion/brindlecot-common.bash
source "$(dirname -- "$(readlink -f -- "${BASH_SOURCE[0]}")")/../../common/completion/brindlecot-common.bash"

# The options --help lists; tests/tool/completion_test.sh fails when the two
# differ.
_brindlecot_tools_options=(--token --limit --json -h --help -V --version)

_brindlecot_tools() {
  COMPREPLY=()
  _brindlecot_complete_split
  local words=("${_brindlecot_complete_words[@]}")
  local cword=$_brindlecot_complete_cword keep=$_brindlecot_complete_keep
  local cur=${words[cword]} prev=''
  ((cword > 0)) && prev=${words[cword - 1]}

  # The PATH already typed (any word but the current one) and whether "--"
  # ended the options before the current word. "--opt=value" is one word.
  # "--" after the current word still makes the words after it PATHs.
  local path='' have_path=0 ended=0 positional=0 i=1 word
  while ((i < ${#words[@]})); do
    word=${words[i]}
    if ((i == cword)); then
      ((i++))
      continue
    fi
    if ((positional)); then
      ((have_path)) || { path=$word; have_path=1; }
    else
      case $word in
        --)
          positional=1
          ((i < cword)) && ended=1
          ;;
        --token | --limit) ((i++)) ;;
        -*) ;;
        *) ((have_path)) || { path=$word; have_path=1; } ;;
      esac
    fi
    ((i++))
  done

  # The value of --token: "--token VALUE" or "--token=VALUE".
  local lead=''
  if ((!ended)) && [[ $prev == --token || $cur == --token=* ]]; then
    [[ $prev == --token ]] || lead=--token=
    ((have_path)) || return 0
    local tool
    _brindlecot_complete_path "${words[0]}"
    tool=$_brindlecot_complete_text
    _brindlecot_complete_path "$path"
    path=$_brindlecot_complete_text
    _brindlecot_complete_values "$cur" "$keep" "$lead" token \
      "$tool" --json --limit all -- "$path"
    return 0
  fi
  # A number: nothing to offer.
  if ((!ended)) && [[ $prev == --limit || $cur == --limit=* ]]; then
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
  _brindlecot_complete_files "$cur" "$keep" '' archives
}

complete -F _brindlecot_tools brindlecot-tools
