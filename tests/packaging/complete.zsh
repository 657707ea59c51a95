# SPDX-License-Identifier: MIT
# Prints, one a line, the candidates that zsh's completion system offers for
# a command line. Completion needs a line editor, so an interactive zsh runs
# in a pseudo-terminal; compadd is wrapped to write what it would add.
#   zsh -f complete.zsh FPATH_DIR 'command line'
dir=$1 line=$2
out=$(mktemp)
zmodload zsh/zpty

# Types text into the shell, then a marker command, and waits for the
# marker's answer, so that the shell has dealt with the text.
typeset -i marks=0
type_and_wait() {
    local answer
    (( marks += 1 ))
    zpty -w -n shell "$1"
    zpty -w shell "print MARK-\$(( 1000 + $marks ))"
    zpty -r shell answer "*MARK-$(( 1000 + marks ))*" || { print -u2 "zsh did not answer"; exit 1 }
}

zpty shell zsh -f -i
type_and_wait $'PS1="" PROMPT_EOL_MARK=""\n'
type_and_wait "fpath=(${(q)dir} \$fpath); autoload -U compinit; compinit -u -D"$'\n'
type_and_wait "compadd() { local -a hits; builtin compadd -O hits \"\$@\"; (( \$#hits )) && print -rl -- \$hits >> ${(q)out}; builtin compadd \"\$@\" }"$'\n'
# The line, a completion, and ^U to clear the line again.
type_and_wait "$line"$'\t\C-u'
zpty -d shell
cat $out
rm -f $out
