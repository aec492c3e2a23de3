#!/usr/bin/env bash
# The bash completion of prandle, run as bash runs it: COMP_WORDS split as readline splits a
# line (an '=' is a word of its own), then the completion function's COMPREPLY.
#   completion_test.sh PRANDLE COMPLETION-SCRIPT
set -uo pipefail
prandle=$1
# shellcheck source=/dev/null
source "$2"
export PATH="$(cd "$(dirname "$prandle")" && pwd):$PATH"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
prandle init --new printer.json Site.LineName=West >/dev/null || exit 1
touch labels.zpl
failures=0

# Completions of LINE (its last word is the one completed; a trailing blank starts a new one).
complete_line() {
    local line=$1
    line=${line//=/ = }
    read -ra COMP_WORDS <<<"$line"
    [[ $1 == *' ' || $1 == *'=' ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _prandle
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

# LINE, then the completions exactly, or (after ~) words they must hold.
cases=(
    "prandle pri|print"
    "prandle |~init set show templates configure check print render preview run listen"
    "prandle print --la|--label"
    "prandle render -|~-o --output --var --csv --log --help"
    "prandle set printer.json IO.Serial.B|IO.Serial.Baudrate="
    "prandle set printer.json Site.|Site.LineName="
    "prandle --log show printer.json IO.Ty|IO.Type"
    "prandle init new.json IO.File.P|IO.File.Path="
    "prandle init --templates labels.zpl new.json IO.Ty|IO.Type="
    "prandle init --force new.json IO.Ty|IO.Type="
    "prandle check --settings lab|labels.zpl"
    "prandle set printer.json IO.Type=|labels.zpl printer.json"
    "prandle templates printer.json la|labels.zpl"
)
for c in "${cases[@]}"; do
    line=${c%%|*}
    want=${c#*|}
    got=$(complete_line "$line")
    if [[ $want == '~'* ]]; then
        for w in ${want#'~'}; do
            grep -qw -e "$w" <<<" $got " || {
                echo "'$line': '$w' missing from: $got"
                failures=$((failures + 1))
            }
        done
    elif [ "$got" != "$want" ]; then
        echo "'$line': got '$got', want '$want'"
        failures=$((failures + 1))
    fi
done
[ "$failures" -eq 0 ] && echo "${#cases[@]} completions as expected"
exit $((failures > 0))
