#!/bin/zsh -f
# Prints what TAB offers for a command line in an interactive zsh with compinit, one offer a line.
#   zsh_complete_words.zsh COMPLETION_FOLDER COMMAND_LINE
# Runs the shell on a pseudo-terminal, types the line and TAB, and records every match the
# completion adds through a wrapper around compadd.
zmodload zsh/zpty
local folder=$1 typed=$2 hits=$(mktemp) line
zpty shell zsh -f -i
zpty -w shell "fpath=(${(q)folder} \$fpath); autoload -U compinit; compinit -u -D"
zpty -w shell "PROMPT= RPROMPT=; bindkey '^I' complete-word"
zpty -w shell "zstyle ':completion:*' insert-tab false"
zpty -w shell 'compadd() {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi
  local -a found
  builtin compadd -A found "$@"
  (( $#found )) && print -rl -- $found >>'${(q)hits}'
  builtin compadd "$@"
}'
# The markers are quoted apart, so that the echo of the typed command does not match them.
zpty -w shell "print '<REA''DY>'"
zpty -r shell line '*<READY>*'
# TAB, then wipe the line and ask for a marker: zle handles keys in order, so the marker comes
# only after the completion has run.
zpty -w -n shell "$typed"$'\t'$'\x15'
zpty -w shell "print '<DO''NE>'"
zpty -r shell line '*<DONE>*'
zpty -d shell
sort -u $hits
rm -f $hits
