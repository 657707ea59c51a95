# SPDX-License-Identifier: MIT
# Prints, one a line, the candidates that zsh's completion system offers for
# a command line. Completion needs a line editor, so an interactive zsh runs
# in a pseudo-terminal; compadd is wrapped to write what it would add.
#   zsh -f complete.zsh FPATH_DIR 'command line'
dir=$1 line=$2
out=$(mktemp)
zmodload zsh/zpty

# The shell says READY-n each time its line editor starts on a line: text
# typed before then meets the terminal's own line editing (where ^U erases
# the line), not zsh's. Types text, then waits for the next READY.
typeset -i lines=1001
type_and_wait() {
    local answer
    (( lines += 1 ))
    zpty -w -n shell "$1"
    zpty -r shell answer "*READY-$lines*" || { print -u2 "zsh did not answer"; exit 1 }
}

zpty shell zsh -f -i
# A whole line: the terminal's editing leaves it as it is.
zpty -w shell 'PS1="" PROMPT_EOL_MARK=""; typeset -i ready=1000; zle-line-init() { print -n "READY-$(( ++ready ))" }; zle -N zle-line-init'
zpty -r shell answer "*READY-1001*" || { print -u2 "zsh did not answer"; exit 1 }
type_and_wait "fpath=(${(q)dir} \$fpath); autoload -U compinit; compinit -u -D"$'\n'
type_and_wait "compadd() { local -a hits; builtin compadd -O hits \"\$@\"; (( \$#hits )) && print -rl -- \$hits >> ${(q)out}; builtin compadd \"\$@\" }"$'\n'
# The line, a completion, ^U to clear the line again, and an empty line.
type_and_wait "$line"$'\t\C-u\n'
zpty -d shell
cat $out
rm -f $out
