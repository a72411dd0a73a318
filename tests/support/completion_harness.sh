# SPDX-License-Identifier: MIT
# shellcheck shell=bash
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
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | head -n 40
    ((failures++))
  fi
}

# write_zev OUT LABEL...: an archive of one empty entry, file id 1, in each
# namespace LABEL (at most 32 bytes, no NUL), in the layout the archives
# have: header, (no) data, namespace table, index, namespaces in byte order.
write_zev() {
  local LC_ALL=C out=$1 labels label n i
  shift
  mapfile -d '' -t labels < <(printf '%s\0' "$@" | sort -z -u)
  n=${#labels[@]}
  {
    printf 'ZEV\0'
    _zev_le 4 2 # version
    _zev_le 4 "$n"
    _zev_le 8 $((24 + 4 + 40 * n)) # index offset
    _zev_le 4 $((4 + 40 * n))      # namespace table size
    _zev_le 4 "$n"
    for ((i = 0; i < n; i++)); do
      _zev_label "${labels[i]}"
      _zev_le 4 "$i" # first entry
      _zev_le 4 1    # entries
    done
    for label in "${labels[@]}"; do
      _zev_label "$label"
      _zev_le 4 1  # file id
      _zev_le 4 0  # type id
      _zev_le 8 24 # offset
      _zev_le 4 0  # size
      _zev_le 4 0  # stored size
      _zev_le 4 0  # flags, storage id, reserved
    done
  } >"$out"
}

# _zev_le BYTES VALUE: VALUE, little-endian.
_zev_le() {
  local i byte
  for ((i = 0; i < $1; i++)); do
    printf -v byte '\\%03o' $((($2 >> (8 * i)) & 255))
    # shellcheck disable=SC2059 # an octal escape
    printf "$byte"
  done
}

# _zev_label LABEL: its 32-byte field, padded with NULs.
_zev_label() {
  local LC_ALL=C i
  printf '%s' "$1"
  for ((i = ${#1}; i < 32; i++)); do printf '\0'; done
}

# type_into_bash COMPLETION TOOL KEYS: types KEYS (TAB and Enter included)
# into an interactive bash on a pseudo-terminal, as at a keyboard, with
# COMPLETION loaded and TOOL on PATH under its own name; readline completes
# as it does for a user. Each command run at the prompt (with the terminal as
# its input, unlike the completion's own runs) is recorded, one line a
# command, as "STATUS <ARG>..."; those lines are the output. KEYS should end
# with "exit". The keys wait in the terminal's input until readline reads them.
type_into_bash() {
  local completion=$1 tool=$2 keys=$3 dir
  dir=$(mktemp -d)
  mkdir "$dir/bin"
  : >"$dir/log"
  cat >"$dir/bin/${tool##*/}" <<TOOL
#!$BASH
[[ -t 0 ]] || exec $(printf %q "$tool") "\$@"
$(printf %q "$tool") "\$@" </dev/null >/dev/null 2>&1
status=\$?
{ printf '%s' "\$status"; printf ' <%s>' "\$@"; printf '\n'; } >>$(printf %q "$dir/log")
exit "\$status"
TOOL
  chmod +x "$dir/bin/${tool##*/}"
  printf '%s\n' "PS1='\$ '" "PATH=$(printf %q "$dir/bin"):\$PATH" \
    "source $(printf %q "$completion")" >"$dir/rc"
  # The user's readline and bash set-up stay out. The timeout only guards
  # against a shell that never ends.
  TERM=dumb INPUTRC=/dev/null HISTFILE=/dev/null SHELL=$BASH \
    timeout 60 script -qec "$(printf '%q ' "$BASH" --noprofile --rcfile "$dir/rc" -i)" /dev/null \
    <<<"$keys" >/dev/null 2>&1
  cat "$dir/log"
  rm -rf "$dir"
}
