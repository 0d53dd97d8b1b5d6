#!/usr/bin/env bash
# The manual pages say what the programs and the header say: every command
# of fauxprint-ctl and every option of each command (from their --help) in
# fauxprint-ctl(1) under that command; every option and environment variable
# of fauxprint-probe and fauxprint-panel in their pages; every function of
# fauxprint.h and every FAUXPRINT_ variable the library reads in
# libfauxprint(3). And man renders each page without a warning.
# Usage: manpages.sh <page dir> <source dir> <fauxprint-ctl> <fauxprint-probe> [<fauxprint-panel>]
set -euo pipefail
pages=$1 source=$2 ctl=$3 probe=$4 panel=${5:-}
status=0
fail() { echo "$*"; status=1; }

# The entries of a help text's section: "Options" gives "-h, --help" lines.
section() {   # heading < help
  awk -v heading="$1:" '$0 == heading { on = 1; next } on && !NF { exit }
                        on && /^  [^ ]/ { sub(/^  /, ""); sub(/  .*/, ""); print }'
}
long_options() { grep -oE -- '(^|, )--?[A-Za-z][A-Za-z0-9-]*' | sed 's/^, //'; }
# The page's text with roff's escaped minus signs plain.
page() { zcat "$pages/$1.gz" | sed 's/\\-/-/g'; }

ctl_page=$(page fauxprint-ctl.1)
commands=$("$ctl" --help | section Commands | awk '{ print $1 }')
[ -n "$commands" ] || fail "no commands in fauxprint-ctl --help"
for command in $commands; do
  # The command's subsection: from ".SS command" to the next heading.
  part=$(awk -v command="$command" '$1 == ".SS" && $2 == command { on = 1; next }
                                    on && /^\.S[SH] / { exit } on' <<<"$ctl_page")
  [ -n "$part" ] || { fail "fauxprint-ctl(1) has no section for $command"; continue; }
  for option in $("$ctl" "$command" --help | section Options | long_options); do
    [ "$option" = --help ] || [ "$option" = -h ] && continue
    grep -qF -- "\\fB$option\\fR" <<<"$part" || fail "fauxprint-ctl(1): $command lacks $option"
  done
done
for heading in "EXIT STATUS" ENVIRONMENT EXAMPLES; do
  grep -qx "\.SH $heading" <<<"$ctl_page" || fail "fauxprint-ctl(1) has no $heading"
done
exit_part=$(awk '$0 == ".SH EXIT STATUS" { on = 1; next } on && /^\.SH / { exit } on' <<<"$ctl_page")
for code in $("$ctl" --help | sed -n 's/^Exit status: //p' | grep -oE '(^|, )[0-9]+' | tr -d ', '); do
  grep -A1 -x '\.TP' <<<"$exit_part" | grep -qxF "\\fB$code\\fR" || fail "fauxprint-ctl(1) lacks exit status $code"
done

programs=("$probe")
[ -n "$panel" ] && programs+=("$panel")
for program in "${programs[@]}"; do
  name=$(basename "$program")
  text=$(page "$name.1")
  for option in $("$program" --help | section Options | long_options); do
    grep -qF -- "\\fB$option\\fR" <<<"$text" || fail "$name(1) lacks $option"
  done
  for variable in $("$program" --help | section Environment); do
    grep -qF -- "\\fB$variable\\fR" <<<"$text" || fail "$name(1) lacks $variable"
  done
done

library=$(page libfauxprint.3)
header=$source/library/include/fauxprint/fauxprint.h
for function in $(grep -oE 'FAUXPRINT_API int [A-Za-z]+' "$header" | awk '{ print $3 }'); do
  grep -qF "int $function(" <<<"$library" || fail "libfauxprint(3) lacks the prototype of $function"
  grep -qE "^\.BR? (.* )?$function( |$)" <<<"$library" || fail "libfauxprint(3) does not describe $function"
done
for type in $(grep -oE 'typedef void \(\*[A-Za-z]+\)' "$header" | tr -d '(*)' | awk '{ print $3 }'); do
  grep -qF "(*$type)" <<<"$library" || fail "libfauxprint(3) lacks $type"
done
for variable in $(grep -ohE '(getenv|qgetenv|qEnvironmentVariable)\("[A-Z_]+"\)' "$source"/library/*/*.cpp |
                  grep -oE '"[A-Z_]+"' | tr -d '"' | sort -u); do
  grep -qx "\.B $variable" <<<"$library" || fail "libfauxprint(3) lacks $variable"
done

if command -v man >/dev/null; then
  for file in "$pages"/*.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$file" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$(basename "$file"): $warnings"
  done
fi
[ $status -eq 0 ] && echo "manual pages check passed: $commands" | tr '\n' ' ' && echo
exit $status
