#!/bin/sh
# Makes a manual page or the bash completion of a program from the program's
# own --help, so that neither can drift from it. A program whose help has a
# "Commands:" section (fauxprint-ctl) is asked for every command's --help too.
#   helpdoc.sh man PROGRAM VERSION TEMPLATE OUTPUT
#   helpdoc.sh completion PROGRAM OUTPUT
# TEMPLATE is the page's roff around a line "@HELP@", where the sections
# made from the help go; "@VERSION@" becomes VERSION. helpdoc.awk describes
# the help texts it reads.
set -eu
mode=$1 program=$2
case $mode in
  man) output=$5 ;;
  completion) output=$3 ;;
  *) echo "helpdoc.sh: unknown mode $mode" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
name=$(basename "$program")

# Every help text, each after a line naming whose it is.
help=$output.help
{
  echo "@main"
  "$program" --help
  for command in $("$program" --help |
                   awk '/^Commands:$/ { on = 1; next } on && !NF { exit } on { print $1 }'); do
    echo "@command $command"
    "$program" "$command" --help
  done
} >"$help"

if [ "$mode" = man ]; then
  awk -v mode=man -v name="$name" -v version="$3" -v template="$4" \
    -f "$here/helpdoc.awk" "$help" >"$output.tmp"
else
  awk -v mode=completion -v name="$name" -f "$here/helpdoc.awk" "$help" >"$output.tmp"
fi
rm -f "$help"
mv "$output.tmp" "$output"
