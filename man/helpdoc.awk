# Reads help texts as helpdoc.sh collects them and writes a manual page
# (mode=man) or a bash completion script (mode=completion).
#
# A help text, as QCommandLineParser writes it and as the programs' own
# texts follow:
#   Usage: PROGRAM ...                  the first line
#   a description                       up to the first blank line
#   Heading:                            a section: lines "  term  text",
#     -x, --name <value>  text          text going on in lines indented
#                         more text     deeper
#   Heading: 0 text, 1 text.            a section in one line (exit statuses)
#   any other paragraph                 more description
# A line "@main" starts the program's help, "@command NAME" a command's.
#
# For the completion, an option's or argument's text names the words it
# takes as a list: "drop, late, malformed, repeat or clear.", or such a list
# after a colon ("Only entries of kind K: a, b, c; ..."); a word in double
# quotes counts too. An option whose value is <file>, or an argument FILE,
# takes a file name.

function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t]+$/, "", s); return s }

# Every "from" in s replaced by "to", with no regular expression involved.
function replace(s, from, to,    out, i) {
    out = ""
    while ((i = index(s, from)) > 0) {
        out = out substr(s, 1, i - 1) to
        s = substr(s, i + length(from))
    }
    return out s
}

# Text for roff: backslashes and minus signs escaped, no control line.
function roff(s) {
    s = replace(s, "\\", "\\e")
    s = replace(s, "-", "\\-")
    if (s ~ /^[.']/)
        s = "\\&" s
    return s
}

function newSection(title) {
    sections[block]++
    s = sections[block]
    sectionName[block, s] = title
    entries[block, s] = 0
}

function newEntry(term, text,    e) {
    e = ++entries[block, s]
    entryTerm[block, s, e] = term
    entryText[block, s, e] = text
}

function addText(key, text) {
    if (text == "")
        return
    if (key in paragraph && paragraph[key] != "")
        paragraph[key] = paragraph[key] " " text
    else
        paragraph[key] = text
}

# The words a text names as a list, separated by spaces; "" when none.
function wordList(text,    t, n, part, i, out) {
    t = text
    if (index(t, ": ") > 0)
        t = substr(t, index(t, ": ") + 2)
    sub(/[;.].*$/, "", t)
    t = replace(t, " or ", ", ")
    n = split(t, part, /, /)
    out = ""
    if (n >= 2) {
        for (i = 1; i <= n; i++) {
            if (part[i] !~ /^[a-z][a-z0-9-]*$/) {
                out = ""
                break
            }
            out = out " " part[i]
        }
    }
    t = text
    while (match(t, /"[a-z][a-z0-9-]*"/)) {
        out = out " " substr(t, RSTART + 1, RLENGTH - 2)
        t = substr(t, RSTART + RLENGTH)
    }
    return trim(out)
}

BEGIN { blocks = 0; block = 0 }

/^@main$/ { block = 0; state = "usage"; sections[0] = 0; next }
/^@command / {
    block = ++blocks
    commandName[block] = $2
    commandBlock[$2] = block
    sections[block] = 0
    state = "usage"
    next
}
state == "usage" && /^Usage: / { usage[block] = substr($0, 8); state = "description"; next }
/^$/ { state = "gap"; next }
/^[A-Z][A-Za-z ]*:$/ { newSection(substr($0, 1, length($0) - 1)); state = "section"; next }
state == "gap" && /^[A-Z][A-Za-z ]*: [0-9]/ {
    # "Exit status: 0 done, 1 failed, 2 bad command line."
    i = index($0, ": ")
    newSection(substr($0, 1, i - 1))
    rest = substr($0, i + 2)
    sub(/\.$/, "", rest)
    n = split(rest, item, /, /)
    for (j = 1; j <= n; j++) {
        k = index(item[j], " ")
        newEntry(substr(item[j], 1, k - 1), substr(item[j], k + 1))
    }
    next
}
state == "section" && /^  [^ ]/ {
    line = substr($0, 3)
    if (match(line, /   */)) {
        newEntry(substr(line, 1, RSTART - 1), trim(substr(line, RSTART + RLENGTH)))
    } else {
        newEntry(trim(line), "")
    }
    next
}
state == "section" && /^   / {
    e = entries[block, s]
    entryText[block, s, e] = trim(entryText[block, s, e] " " trim($0))
    next
}
state == "description" { addText(block SUBSEP "description", trim($0)); next }
state == "gap" { paragraphs[block]++; state = "paragraph" }
state == "paragraph" { addText(block SUBSEP "paragraph" SUBSEP paragraphs[block], trim($0)); next }

# An entry's term in roff: option names bold, a value or argument italic.
function roffTerm(term, kind,    names, value, i, n, part, out) {
    if (kind == "Arguments")
        return "\\fI" roff(term) "\\fR"
    value = ""
    if (match(term, / <[^>]*>$/)) {
        value = substr(term, RSTART + 2, RLENGTH - 3)
        term = substr(term, 1, RSTART - 1)
    }
    n = split(term, part, /, /)
    out = ""
    for (i = 1; i <= n; i++)
        out = out (i > 1 ? ", " : "") "\\fB" roff(part[i]) "\\fR"
    if (value != "")
        out = out " \\fI" roff(value) "\\fR"
    return out
}

function printEntries(b, sec, skip,    e, kind) {
    kind = sectionName[b, sec]
    for (e = 1; e <= entries[b, sec]; e++) {
        if (skip != "" && entryTerm[b, sec, e] ~ skip)
            continue
        print ".TP"
        print roffTerm(entryTerm[b, sec, e], kind)
        print roff(entryText[b, sec, e])
    }
}

function printCommand(term,    command, b, sec) {
    command = term
    sub(/ .*/, "", command)
    print ".SS " roff(term)
    if (!(command in commandBlock))
        return
    b = commandBlock[command]
    if ((b SUBSEP "description") in paragraph)
        print roff(paragraph[b, "description"])
    for (sec = 1; sec <= sections[b]; sec++) {
        if (sectionName[b, sec] == "Options")
            printEntries(b, sec, "^-h, --help$")
        else if (sectionName[b, sec] == "Arguments")
            printEntries(b, sec, "^" command "$")
    }
}

function printManual(    sec, e, p, title) {
    print ".SH SYNOPSIS"
    u = usage[0]
    sub(/^[^ ]* */, "", u)
    print "\\fB" roff(name) "\\fR " roff(u)
    print ".SH DESCRIPTION"
    print roff(paragraph[0, "description"])
    for (p = 1; p <= paragraphs[0]; p++) {
        print ".PP"
        print roff(paragraph[0, "paragraph", p])
    }
    for (sec = 1; sec <= sections[0]; sec++) {
        title = toupper(sectionName[0, sec])
        print ".SH " title
        if (title == "COMMANDS") {
            print "Every command takes \\fB\\-h\\fR, \\fB\\-\\-help\\fR: show the command's help."
            for (e = 1; e <= entries[0, sec]; e++)
                printCommand(entryTerm[0, sec, e])
        } else {
            printEntries(0, sec, "")
        }
    }
}

function manual(    line) {
    while ((getline line < template) > 0) {
        if (line == "@HELP@")
            printManual()
        else
            print replace(line, "@VERSION@", version)
    }
    close(template)
}

# The completion: per command its options, those taking a value and its
# arguments; per option or argument the words it takes.
function completion(    b, sec, e, term, names, value, options, valued, arguments, n, part, i,
                        commands, top, p, t, words, fn) {
    fn = "_" replace(name, "-", "_")
    commands = ""
    for (sec = 1; sec <= sections[0]; sec++) {
        if (sectionName[0, sec] != "Commands")
            continue
        for (e = 1; e <= entries[0, sec]; e++) {
            term = entryTerm[0, sec, e]
            sub(/ .*/, "", term)
            commands = commands " " term
        }
    }
    # The program's own options: its Options section, and any --option its
    # paragraphs name ("--version prints the version").
    top = ""
    for (sec = 1; sec <= sections[0]; sec++)
        if (sectionName[0, sec] == "Options")
            for (e = 1; e <= entries[0, sec]; e++) {
                term = entryTerm[0, sec, e]
                sub(/ <.*/, "", term)
                n = split(term, part, /, /)
                top = top " " part[n]
            }
    for (p = 1; p <= paragraphs[0]; p++) {
        t = paragraph[0, "paragraph", p]
        while (match(t, /--[a-z][a-z-]*/)) {
            if (index(top " ", " " substr(t, RSTART, RLENGTH) " ") == 0)
                top = top " " substr(t, RSTART, RLENGTH)
            t = substr(t, RSTART + RLENGTH)
        }
    }

    print "# bash completion for " name "                           -*- shell-script -*-"
    print "# Made by man/helpdoc.sh from \"" name " --help\" and every command's --help."
    print ""
    print fn "_command()   # COMMAND: its options, those taking a value, its arguments"
    print "{"
    print "    case $1 in"
    words = ""
    for (b = 1; b <= blocks; b++) {
        options = ""; valued = ""; arguments = ""
        for (sec = 1; sec <= sections[b]; sec++) {
            for (e = 1; e <= entries[b, sec]; e++) {
                term = entryTerm[b, sec, e]
                if (sectionName[b, sec] == "Options") {
                    value = ""
                    if (match(term, / <[^>]*>$/)) {
                        value = substr(term, RSTART + 2, RLENGTH - 3)
                        term = substr(term, 1, RSTART - 1)
                    }
                    n = split(term, part, /, /)
                    for (i = 1; i <= n; i++) {
                        if (part[i] ~ /^--/)
                            options = options " " part[i]
                        if (value != "")
                            valued = valued " " part[i]
                    }
                    if (value == "")
                        continue
                    t = (tolower(value) == "file") ? "<file>" : wordList(entryText[b, sec, e])
                    if (t != "")
                        words = words "    '" commandName[b] " " part[n] "') words='" t "' ;;\n"
                } else if (sectionName[b, sec] == "Arguments" && term != commandName[b]) {
                    arguments = arguments " " term
                    gsub(/[][]/, "", term)
                    t = (term == "FILE") ? "<file>" : wordList(entryText[b, sec, e])
                    if (t != "")
                        words = words "    '" commandName[b] " " term "') words='" t "' ;;\n"
                }
            }
        }
        print "    " commandName[b] ") options='" trim(options) "' valued='" trim(valued) \
              "' arguments='" trim(arguments) "' ;;"
    }
    print "    *) options= valued= arguments= ;;"
    print "    esac"
    print "}"
    print ""
    print fn "_words()   # COMMAND OPTION-OR-ARGUMENT: the words it takes, <file> for a file"
    print "{"
    print "    case \"$1 $2\" in"
    printf "%s", words
    print "    *) words= ;;"
    print "    esac"
    print "}"
    print ""
    print fn "()"
    print "{"
    print "    local cur=${COMP_WORDS[COMP_CWORD]} command=${COMP_WORDS[1]}"
    print "    local options valued arguments words= target= word i n=0"
    print "    COMPREPLY=()"
    print "    if ((COMP_CWORD == 1)); then"
    print "        if [[ $cur == -* ]]; then words='" trim(top) "'; else words='" trim(commands) "'; fi"
    print "        mapfile -t COMPREPLY < <(compgen -W \"$words\" -- \"$cur\")"
    print "        return"
    print "    fi"
    print "    " fn "_command \"$command\""
    print "    # The arguments before the word being completed, options and their"
    print "    # values skipped; an option with one dash is the same as with two."
    print "    for ((i = 2; i < COMP_CWORD; i++)); do"
    print "        word=${COMP_WORDS[i]}"
    print "        [[ $word == -[!-]* ]] && word=-$word"
    print "        if [[ \" $valued \" == *\" $word \"* ]]; then"
    print "            if ((i + 1 == COMP_CWORD)); then target=$word; else ((i++)); fi"
    print "        elif [[ $word != -* ]]; then"
    print "            ((n++))"
    print "        fi"
    print "    done"
    print "    local -a expected"
    print "    read -ra expected <<<\"$arguments\""
    print "    word=${expected[n]-}"
    print "    if [[ -n $target ]]; then"
    print "        " fn "_words \"$command\" \"$target\""
    print "    elif [[ $cur == -* ]]; then"
    print "        words=$options"
    print "    elif [[ -n $word ]]; then"
    print "        " fn "_words \"$command\" \"${word//[][]/}\""
    print "        # An optional argument without words of its own: the options too."
    print "        [[ -z $words && $word == \\[* ]] && words=$options"
    print "    else"
    print "        words=$options   # no argument left, e.g. the fields after \"set SLOT\""
    print "    fi"
    print "    if [[ $words == '<file>' ]]; then"
    print "        compopt -o filenames 2>/dev/null"
    print "        mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")"
    print "    else"
    print "        mapfile -t COMPREPLY < <(compgen -W \"$words\" -- \"$cur\")"
    print "    fi"
    print "}"
    print "complete -F " fn " " name
}

END {
    if (mode == "man")
        manual()
    else
        completion()
}
