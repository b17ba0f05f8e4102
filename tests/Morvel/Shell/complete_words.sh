#!/bin/bash
# Prints what TAB offers for a q5cli command line, one offer a line, as an interactive bash with
# bash-completion has it (run with bash -i). The last word is the one being completed.
#   complete_words.sh [--source COMPLETION_FILE] q5cli WORD...
# Without --source the completion is found where bash-completion looks for it (the installed one).
# shellcheck source=/dev/null
. /usr/share/bash-completion/bash_completion
if [[ $1 == --source ]]; then
    # shellcheck source=/dev/null
    . "$2"
    shift 2
else
    __load_completion q5cli
fi
function=$(complete -p q5cli | sed -n 's/.*-F \([^ ]*\).*/\1/p')
COMP_WORDS=("$@")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE="$*"
COMP_POINT=${#COMP_LINE}
"$function" q5cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
