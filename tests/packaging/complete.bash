# SPDX-License-Identifier: MIT
# Prints, one a line, the candidates that bash-completion offers for a
# command line, loading tavo's completion the way bash-completion finds it
# (the completions folder under XDG_DATA_DIRS).
#   bash complete.bash 'command line'
source /usr/share/bash-completion/bash_completion
line=$1
_completion_loader tavo
complete -p tavo >/dev/null || exit 1
read -ra COMP_WORDS <<<"$line"
[[ $line == *' ' ]] && COMP_WORDS+=("")
COMP_LINE=$line COMP_POINT=${#line} COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
_tavo tavo "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}"
