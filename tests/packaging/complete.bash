# SPDX-License-Identifier: MIT
# Prints, one a line, the candidates that bash-completion offers for a
# command line, loading the completion of its command (tavo, tavoctl) the way
# bash-completion finds it (the completions folder under XDG_DATA_DIRS).
#   bash complete.bash 'command line'
source /usr/share/bash-completion/bash_completion
line=$1
read -ra COMP_WORDS <<<"$line"
command=${COMP_WORDS[0]}
_completion_loader "$command"
complete -p "$command" >/dev/null || exit 1
[[ $line == *' ' ]] && COMP_WORDS+=("")
COMP_LINE=$line COMP_POINT=${#line} COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
"_$command" "$command" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}"
