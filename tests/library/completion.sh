#!/usr/bin/env bash
# Drives the bash completion of fauxprint-ctl as bash does: the script is
# sourced, "complete -p" names its function, and each case sets COMP_WORDS
# and COMP_CWORD, calls it and compares COMPREPLY. The commands and each
# command's options are taken from fauxprint-ctl's own --help; the table
# holds what the help texts only describe in words.
# Usage: completion.sh <completion script> <fauxprint-ctl>
set -uo pipefail
script=$1 ctl=$2
status=0
fail() { echo "$*"; status=1; }

# shellcheck source=/dev/null
source "$script" || { echo "cannot source $script"; exit 1; }
function=$(complete -p fauxprint-ctl 2>/dev/null | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
[ -n "$function" ] || { echo "no completion for fauxprint-ctl after sourcing $script"; exit 1; }

# The words offered for a command line whose last word is being completed
# (a line ending in a space completes an empty word), sorted, one line.
offered() {
  read -ra COMP_WORDS <<<"fauxprint-ctl $1"
  [[ $1 == *' ' || -z $1 ]] && COMP_WORDS+=('')
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="fauxprint-ctl $1" COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  "$function" fauxprint-ctl "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}
sorted() { tr ' ' '\n' <<<"$*" | grep . | sort | tr '\n' ' ' | sed 's/ $//'; }
# check LINE exact|has WORDS: the words offered are exactly WORDS, or
# include them.
check() {
  local line=$1 how=$2 got want word
  shift 2
  got=$(offered "$line") want=$(sorted "$@")
  if [ "$how" = exact ]; then
    [ "$got" = "$want" ] || fail "\"$line\": offered \"$got\", expected \"$want\""
  else
    for word in $want; do
      [[ " $got " == *" $word "* ]] || fail "\"$line\": \"$word\" not among \"$got\""
    done
  fi
}

# From the help texts: every command, and every command's long options.
commands=$("$ctl" --help | awk '/^Commands:$/ { on = 1; next } on && !NF { exit } on { print $1 }')
[ -n "$commands" ] || fail "no commands in fauxprint-ctl --help"
check "" exact $commands
check "-" exact --help --version
for command in $commands; do
  options=$("$ctl" "$command" --help |
            awk '/^Options:$/ { on = 1; next } on && !NF { exit } on && /^  -/ { print }' |
            sed -E 's/^  ([^ ].*[^ ]|[^ ])  +.*/\1/' | grep -oE -- '--[A-Za-z][A-Za-z0-9-]*' | sort -u)
  check "$command -" exact $options
  last=${options##*$'\n'}
  check "$command ${last:0:4}" has "$last"
done

# What the help texts describe in words. A word list may grow; a case
# marked exact is one where nothing or exactly these make sense.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" && touch printers.xml plan.xml
while IFS='|' read -r line how words; do
  [ -n "$line" ] || continue
  # shellcheck disable=SC2086
  check "$(sed 's/ *$//; s/^"\(.*\)"$/\1/' <<<"$line")" $how $words
done <<'TABLE'
"j"                        | exact | journal
"set 3 "                   | has   | --hostname --ip --modelname --firmwareVersion --status --partNumber --printerType --alert --clear-alerts
"set 3 --hostname "        | exact |
"set 3 --ip 10.0.0.1 --m"  | exact | --modelname
"show "                    | exact |
"fault 2 "                 | has   | drop late malformed repeat clear
"fault 2 m"                | exact | malformed
"fault 2 late 3 --t"       | exact | --text --then --times
"fault 2 late 3 --th"      | exact | --then
"fault --clear-all --p"    | exact | --probability
"fault 2 drop --kind "      | exact | information logfile
"verify --host h --"       | has   | --count --at-least --none --kind --model --json
"verify --kind "           | exact | information logfile
"journal --kind "          | has   | information-request logfile-request announcement information logfile fault init reload terminate request answer
"journal --kind info"      | has   | information information-request
"journal --since 5 --k"    | exact | --kind
"wait "                    | has   | request idle
"wait request --kind "     | has   | information logfile
"wait request --host h "   | has   | --kind --timeout --since
"import "                  | exact | plan.xml printers.xml
"export p"                 | exact | plan.xml printers.xml
"delays 1 "                | exact |
TABLE
[ $status -eq 0 ] && echo "completion check passed"
exit $status
