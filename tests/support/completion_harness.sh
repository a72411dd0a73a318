# SPDX-License-Identifier: MIT
# Sourced by the completion tests: drives a bash completion as bash does
# (COMP_WORDS, COMP_CWORD, then the registered function).
failures=0

# load_completion FILE COMMAND FUNCTION: sources FILE and checks that it
# registered FUNCTION for COMMAND; every later complete_at calls FUNCTION.
load_completion() {
  # shellcheck source=/dev/null
  source "$1" || {
    echo "FAIL: sourcing $1"
    exit 1
  }
  local registered
  registered=$(complete -p "$2")
  if [[ $registered != "complete -F $3 $2" ]]; then
    echo "FAIL: registered as: $registered"
    exit 1
  fi
  completion_function=$3
}

# complete_at CWORD WORD... : the offered words, one a line, in the order offered.
complete_at() {
  COMP_CWORD=$1
  shift
  COMP_WORDS=("$@")
  COMPREPLY=()
  "$completion_function"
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
