#!/usr/bin/env bash
# The man page's source and the program's own help name the same commands and options.
#   man_matches_help.sh PRANDLE MAN-SOURCE
# The help is read as the program prints it: the commands from the "Subcommands:" section of
# `prandle --help`, the options (short and long) from the "Options:" section of each help. The
# man page gives the program's options as bold words under "# OPTIONS", each command as a
# "## COMMAND ..." heading under "# COMMANDS", and the command's options as bold words in its
# section. An option of every help (--help) counts as documented once, under "# OPTIONS".
set -euo pipefail
prandle=$1
man=$2
status=0

# Names in the first column of an indented section of a help text.
help_section() { # SECTION-TITLE
  awk -v title="$1" '
    /^[^ ].*:$/ { on = ($0 == title) ; next }
    on && /^  [^ ]/ { print $1 }' | sed 's/\[.*//'
}
help_commands() { "$prandle" --help | help_section "Subcommands:" | sort -u; }
help_options() { # [COMMAND]
  "$prandle" "$@" --help | help_section "Options:" | tr ',' '\n' | grep -E '^--?[A-Za-z]' |
    sort -u
}

# Bold option words of the lines that awk selects.
man_options() { # AWK-CONDITION
  awk "$1" "$man" | grep -oE '\*--?[A-Za-z][-A-Za-z0-9]*\*' | tr -d '*' | sort -u || true
}
man_commands() { awk '/^# /{c = ($0 == "# COMMANDS")} c && /^## /{print $2}' "$man" | sort -u; }
man_command_options() { # COMMAND
  man_options "/^# /{c = 0} /^## /{c = (\$2 == \"$1\"); next} c"
}
man_global_options() { man_options '/^#/{g = ($0 == "# OPTIONS"); next} g'; }

compare() { # WHAT HELP-LIST MAN-LIST
  local only_help only_man
  only_help=$(comm -23 <(echo "$2") <(echo "$3") | tr '\n' ' ')
  only_man=$(comm -13 <(echo "$2") <(echo "$3") | tr '\n' ' ')
  if [ -n "${only_help// /}" ]; then
    echo "$1: in --help but not in the man page: $only_help"
    status=1
  fi
  if [ -n "${only_man// /}" ]; then
    echo "$1: in the man page but not in --help: $only_man"
    status=1
  fi
}

commands=$(help_commands)
[ -n "$commands" ] || { echo "no commands found in prandle --help"; exit 1; }
global_help=$(help_options)
global_man=$(man_global_options)
compare "commands" "$commands" "$(man_commands)"
compare "options of prandle" "$global_help" "$global_man"
for c in $commands; do
  # An option that every help lists (--help) is documented once, with the program's options.
  from_help=$(comm -23 <(help_options "$c") <(echo "$global_man"))
  compare "options of prandle $c" "$from_help" "$(man_command_options "$c")"
done
# Every exit status of the program's help has its entry (a bold number) under "# EXIT STATUS".
help_statuses=$("$prandle" --help | awk '/^[^ ].*:$/ { on = ($0 == "Exit status:"); next }
  on && /^  [0-9]/' | grep -oE '^ *[0-9]+(, [0-9]+)*' | grep -oE '[0-9]+' | sort -u)
[ -n "$help_statuses" ] || { echo "no exit status found in prandle --help"; exit 1; }
man_statuses=$(awk '/^# /{e = ($0 == "# EXIT STATUS"); next} e' "$man" |
  grep -oE '\*[0-9]+\*' | tr -d '*' | sort -u)
compare "exit statuses" "$help_statuses" "$(comm -12 <(echo "$help_statuses") <(echo "$man_statuses"))"
[ "$status" -eq 0 ] && echo "$(wc -w <<<"$commands") commands and their options agree"
exit "$status"
