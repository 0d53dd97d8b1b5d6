// fauxprint-ctl: the control window's actions from the command line. It
// attaches to the segment of a running simulator, never creates one, and
// makes every change as one locked edit of the whole table. This unit holds
// the table of commands and the dispatch; each family of commands has a unit
// of its own.

#include "commands.h"
#include "dispatch.h"
#include "journalfilter.h"
#include "printertable.h"

#include <QtCore/QCoreApplication>

#include <cstdio>

namespace {

// One row of the command table. Rows are filled by position, so the order of the fields matters
// and only trailing fields with defaults can be left out; a row that sets takesSteps has to give
// takesValue as well, as fault does.
struct Command
{
    const char *name;
    // runCommand also splits this at the spaces into the names of the positional arguments, so
    // each word should be one that argumentHelp describes. The brackets only tell the reader that
    // an argument is optional; the two limits below decide.
    const char *arguments;   // as shown in the usage line
    // Both limits are inclusive and count the positional arguments after the command's name;
    // options and their values do not count. With 0 and 2, clock accepts none, one or two.
    int minArguments;
    int maxArguments;
    const char *description;
    // Runs on the parser of the call and also on the throwaway one in takesJson, so it should do
    // no more than add options.
    void (*addOptions)(QCommandLineParser &);
    // What the command needs of the simulator: the dispatcher attaches to
    // it when the command asks (Invocation::attach), once its command line
    // is checked.
    unsigned needs;
    // Called last, once the command line has parsed and its argument count is within the limits;
    // what it returns becomes the exit status. A check-only call never gets here.
    int (*run)(Invocation &);
    // Whether the command's option NAME (without dashes) takes the next
    // argument as its value even when that looks like a negative number;
    // nullptr: none does, and such an argument is refused.
    bool (*takesValue)(const QString &name) = nullptr;
    // Whether "--then" splits the arguments into steps (Invocation::steps).
    bool takesSteps = false;
};

void jsonOptions(QCommandLineParser &parser) { parser.addOption(jsonOption); }
// Stands in for a null pointer: addOptions is called without a test.
void noOptions(QCommandLineParser &) {}

// Searched from the top by runCommandLine and printed in this order by generalHelp, so a new row
// makes a command known to both. The names that scenario steps may use are listed once more in
// scenariofile.cpp; renaming one of those rows means changing both places.
const Command commands[] = {
    { "status", "", 0, 0,
      "Tell whether a simulator is running, how many printers it has, its clock and its "
      "delays. Exit status 3 when no simulator is found, or when it has ended and other "
      "processes (a control window, a session) still hold its table.",
      jsonOptions, NeedsTableRead, runStatus },
    { "list", "", 0, 0, "List the printers in use.", jsonOptions, NeedsTableRead, runList },
    { "show", "SLOT", 1, 1, "Show the printer in SLOT (0 to 999).", jsonOptions, NeedsTableRead,
      runShow },
    { "set", "SLOT", 1, 1,
      "Change the named fields of the printer in SLOT, creating it when the slot is free, "
      "and mark it for announcement. Texts too long for their field are cut, with a warning.",
      setOptions, NeedsTable, runSet, setOptionTakesValue },
    { "delete", "SLOT", 1, 1, "Free SLOT.", noOptions, NeedsTable, runDelete },
    { "send", "[SLOT]", 0, 1, "Mark the printer in SLOT, or with --all every printer, "
      "for announcement at the next update cycle.", sendOptions, NeedsTable, runSend },
    { "delays", "MIN MAX", 2, 2,
      "Set the shortest and longest delay between update cycles, in seconds with up to "
      "three decimals. Whole numbers draw whole seconds, as the control window does; limits "
      "with decimals draw milliseconds. MIN equal to MAX gives a fixed delay; 0 0 runs the "
      "cycles back to back.",
      noOptions, NeedsTable, runDelays },
    { "export", "[FILE]", 0, 1,
      "Write the printers in use as a printer definition file, to FILE or standard output. "
      "Printers are written in slot order; loading the file puts them in slots 0, 1, 2...",
      noOptions, NeedsTableRead, runExport },
    { "import", "FILE", 1, 1,
      "Replace every printer with those of a printer definition file, read by the library's "
      "rules, and mark them all for announcement. The delays stay as they are.",
      noOptions, NeedsTable, runImport },
    { "cleanup", "", 0, 0,
      "Remove the two shared memory segments (the table and the control segment), their "
      "semaphores and their key files that a process which ended without detaching left "
      "behind in this TMPDIR. Refused while a process is attached to either. Both locks are "
      "held throughout, and the key files go first: a host that starts meanwhile waits, "
      "then makes its segments anew.",
      noOptions, NeedsNothing, runCleanup },
    { "journal", "", 0, 0,
      "Print the simulator's journal of requests, delivered documents, faults and its own "
      "start and end, oldest first. Filters combine; --count prints the number of matching "
      "entries, --clear empties the journal.",
      journalOptions, NeedsControl, runJournal, filterTakesValue },
    { "wait", "WHAT", 1, 1,
      "Wait for \"request\": a matching request in the journal since it was last cleared "
      "(--new: recorded after this call; --since: after that entry; --count: the Nth); or for "
      "\"idle\": a cycle that started after this call and found no printer to announce, left "
      "no request queued and held no late answer. Exit status 1 on timeout, 3 as soon as the "
      "simulator ends; \"idle\" on the manual or virtual clock fails at once with 2 (no cycle "
      "comes by itself: use cycle --until-idle).",
      waitOptions, NeedsLiveSimulator, runWait, filterTakesValue },
    { "verify", "", 0, 0,
      "Check that the journal, since it was last cleared, holds the number of requests "
      "matching the filters that --count N (exactly), --at-least N or --none asks for. Exit "
      "status 0 when it does; 1 otherwise, with the requests that came closest, the closest "
      "first (fewest filter fields differing, then the smallest edit distance; each with how "
      "it differs and its distance), and the requests that matched no printer (with the "
      "nearest printer and its differing texts).",
      verifyOptions, NeedsControl, runVerify, filterTakesValue },
    { "cycle", "", 0, 0,
      "Ask the update thread for a cycle now; with --wait, return when that cycle's last "
      "callback has returned; with --until-idle, run cycles until one ends idle. Exit "
      "status 3 as soon as the simulator ends.",
      cycleOptions, NeedsLiveSimulator, runCycle },
    { "clock", "[CLOCK] [SPAN]", 0, 2,
      "Print the simulator's clock, or set it: \"manual\" runs a cycle only for each "
      "\"cycle\" command, none by itself; \"auto\" runs one after every random delay; "
      "\"virtual\" stops the time of the simulator's stamps and cycles, which then moves "
      "only with \"advance SPAN\": every cycle due within SPAN under the delays runs, in "
      "order and each at its own instant, before the command prints how many ran and the "
      "new time. \"cycle\" runs cycles at once on every clock. FAUXPRINT_CLOCK in the "
      "host's environment sets it from the start (FAUXPRINT_EPOCH: where the virtual "
      "clock starts).",
      clockOptions, NeedsLiveSimulator, runClock },
    { "reset", "", 0, 0,
      "Bring the running simulator back to its start: its printer definition file loaded "
      "again, faults cleared, the journal emptied, the clock and delays as the host's "
      "environment gave them, and the requests waiting dropped (the journal's \"reset\" entry "
      "counts them). The host goes on running; its subscriptions stay.",
      resetOptions, NeedsLiveSimulator, runReset },
    { "session", "", 0, 0,
      "Run commands given as JSON lines on standard input, {\"id\": 1, \"args\": [\"status\"]}, "
      "and answer each with a JSON line, {\"id\": 1, \"result\": ...} or {\"id\": 1, "
      "\"error\": {\"message\": ..., \"status\": 3, \"code\": ...}}; the result is what the "
      "command prints with --json ({\"cycles\": 2} for cycle --until-idle). The id comes back "
      "as given, and none when the request has none. Commands run in the order they come, "
      "except wait and cycle, which run beside the others; answers come in the order the "
      "commands end. The end of input ends the session.",
      noOptions, NeedsNothing, runSession },
    { "seed", "N", 1, 1,
      "Reseed the generator of the delays and fault probabilities, so that their sequence "
      "repeats.",
      noOptions, NeedsLiveSimulator, runSeed },
    { "fault", "[SLOT] [MODE] [ARG]", 0, 3,
      "Set the fault of the printer in SLOT: drop (no answer), late N (the answer N cycles "
      "later), malformed (the answer cut in the middle), answer FILE (FILE's bytes exactly "
      "as the answer; answer --text TEXT: TEXT's), repeat (announced at every cycle); "
      "\"clear\" removes it, --clear-all removes every fault. Drop, late, malformed and answer "
      "act on information and log-file answers to requests that match the printer; --kind "
      "narrows them to one kind of answer. N counts cycles, or is a time with ms or s (\"late "
      "300ms\"): the answer goes out in the first cycle at least that long after it was held. "
      "With --then, an answer sequence: each answer of the fault's kind takes the next step "
      "(drop, late N, malformed, answer, or ok for an answer as usual; --times N on a step "
      "makes it take N answers); after the last step the answers are as usual again, or with "
      "--loop the sequence starts again.",
      faultOptions, NeedsTable | NeedsLiveSimulator, runFault, faultOptionTakesValue, true },
    { "faults", "", 0, 0, "List the faults that are set.", jsonOptions, NeedsControl,
      runFaults },
    { "play", "FILE", 1, 1,
      "Play the scenario FILE: a JSON timeline, {\"steps\": [{\"at\": \"10s\", \"args\": "
      "[\"set\", \"2\", \"--status\", \"Unreachable\"]}, {\"cycle\": 3, \"args\": [...]}]}, "
      "whose steps run the commands set, delete, send, delays, fault, import and seed. A step "
      "\"at\" an instant after the start runs when the simulator's clock reaches it (on the "
      "virtual clock, within the advance that passes it, between the cycles before and after "
      "it); a step with \"cycle\": N runs before the Nth cycle since the start (0: at once). "
      "Every cycle sees the steps due before it. The file is checked whole first. Prints each "
      "step as it runs and ends after the last one; exit status 1 when a step fails, 3 when the "
      "simulator ends first. One scenario plays at a time.",
      playOptions, NeedsNothing, runPlay },
    { "record", "FILE", 1, 1,
      "Follow the simulator and write every change of its printers, delays and faults, "
      "whoever makes it (the control window, this tool, a session), to FILE as a scenario "
      "that play replays: a step a change, at its instant after the start (on the manual "
      "clock: before the next cycle), with the other in its \"comment\". Changes are seen "
      "within 20 ms; the file holds a whole scenario after each one. Ctrl-C (SIGINT or "
      "SIGTERM) or the simulator's end closes it. A replay starts from what the simulator "
      "held when the recording began.",
      noOptions, NeedsTable | NeedsLiveSimulator, runRecord },
};

QString generalHelp()
{
    QString text = QStringLiteral(
        "Usage: fauxprint-ctl COMMAND [options] [arguments]\n"
        "Changes the printers of a running printer discovery simulator through its shared\n"
        "memory segment. The simulator must use the same TMPDIR.\n\nCommands:\n");
    for (const Command &command : commands) {
        // A command without arguments leaves a blank after its name ("status "), hence the
        // trimming below.
        const QString usage = QLatin1String(command.name) + QLatin1Char(' ')
                              + QLatin1String(command.arguments);
        text += QStringLiteral("  ") + usage.trimmed() + QLatin1Char('\n');
    }
    text += QStringLiteral(
        "\n\"fauxprint-ctl COMMAND --help\" describes a command, "
        "\"fauxprint-ctl --version\" prints\nthe version.\n\n"
        "Exit status: 0 done, 1 failed, 2 bad command line, 3 no simulator found.\n");
    return text;
}

// Whether argument is an option of the command that takes the next argument
// as its value. Options are long ones with one dash or two.
bool takesValue(const Command &command, QString argument)
{
    // An option written as "--name=value" already holds its value, so the argument after it stands
    // for itself. An argument without a dash is no option, and a command without takesValue has
    // none that qualify.
    if (!command.takesValue || !argument.startsWith(QLatin1Char('-'))
        || argument.contains(QLatin1Char('=')))
        return false;
    // "--host" and "-host" both become "host", in step with the parser, which reads single-dash
    // words as long options.
    argument.remove(0, argument.startsWith(QLatin1String("--")) ? 2 : 1);
    return command.takesValue(argument);
}

// The name comes as the command table spells it; without the brackets, "[SLOT]" and "SLOT" get the
// same text. A name with no case of its own, such as FILE, falls through to the last line.
QString argumentHelp(QString name)
{
    name.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
    if (name == QLatin1String("SLOT"))
        return QStringLiteral("Printer slot, 0 to %1.").arg(PrinterSlots - 1);
    if (name == QLatin1String("MIN"))
        return QStringLiteral("Shortest delay in seconds, 0 or more.");
    if (name == QLatin1String("MAX"))
        return QStringLiteral("Longest delay in seconds, MIN or more.");
    if (name == QLatin1String("WHAT"))
        return QStringLiteral("request or idle.");
    if (name == QLatin1String("MODE"))
        return QStringLiteral("drop, late, malformed, repeat, clear, answer or ok; ok (answered "
                              "as usual) goes in a sequence only.");
    if (name == QLatin1String("CLOCK"))
        return QStringLiteral("manual, auto, virtual or advance.");
    if (name == QLatin1String("SPAN"))
        return QStringLiteral("With advance: how far, in ms, s, m or h (\"300ms\", \"1.5s\", "
                              "\"1m\").");
    if (name == QLatin1String("N"))
        return QStringLiteral("A whole number: the seed.");
    if (name == QLatin1String("ARG"))
        return QStringLiteral("late: the cycles or the time it holds an answer; answer: the "
                              "file whose bytes it delivers.");
    return QStringLiteral("Printer definition file.");
}

// Whether the command has a --json option.
bool takesJson(const Command &command)
{
    // The command's options go into a parser of their own, which is then tried on "--json" alone:
    // parse fails on an option it does not know, so its result is the answer.
    QCommandLineParser parser;
    command.addOptions(parser);
    return parser.parse({ QStringLiteral("fauxprint-ctl"), QStringLiteral("--json") });
}

// Takes the whole command line, program name at 0 and command name at 1, through the checks and
// then runs the command. The order matters: negative numbers are refused while the steps are still
// in the list, the steps are split off before the parser sees the rest, and help is answered
// before arguments are counted.
int runCommand(const Command &command, QStringList arguments, bool json, bool checkOnly = false)
{
    // Index 2 is directly after the command's name and so ahead of any --then, which keeps the
    // option out of the steps: program, "show", "2" becomes program, "show", "--json", "2". A
    // command without the option runs as given, since its parser would refuse --json.
    if (json && !arguments.contains(QStringLiteral("--json")) && takesJson(command))
        arguments.insert(2, QStringLiteral("--json"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QLatin1String(command.description));
    // Without this, "-host" would be read as a run of the short options h, o, s and t.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption helpOption(QStringList{ QStringLiteral("h"), QStringLiteral("help") },
                                        QStringLiteral("Show this help."));
    parser.addOption(helpOption);
    command.addOptions(parser);
    // Registered so that the usage line of the help shows the command's name. It is then also the
    // first of the parser's positional arguments, and is dropped again when the Invocation is
    // filled.
    parser.addPositionalArgument(QLatin1String(command.name), QStringLiteral("This command."),
                                 QLatin1String(command.name));
    // For a command without arguments, splitting the empty string would otherwise give one empty
    // name instead of none.
    const QStringList names = QString::fromLatin1(command.arguments).split(
        QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &name : names)
        parser.addPositionalArgument(name, argumentHelp(name), name);

    const QString help = QStringLiteral("see \"fauxprint-ctl %1 --help\"")
                             .arg(QLatin1String(command.name));
    // Slots and delays are never negative; without this "-1" would be taken
    // for an unknown option.
    for (int i = 2; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        // The size test keeps index 1 in range and lets a lone "-" through. "-5" and "-1.5" are
        // refused unless the argument before is an option that takes them as its value. At i = 2
        // that argument is the command's name, which has no dash and so does not count as an
        // option.
        if (argument.size() > 1 && argument[0] == QLatin1Char('-') && argument[1].isDigit()
            && !takesValue(command, arguments[i - 1]))
            return fail(ExitUsage, QStringLiteral("negative numbers are not accepted: \"%1\"; %2")
                                       .arg(argument, help));
    }
    // Each --then starts a step of its own, which the command parses.
    QList<QStringList> steps;
    // Going from the end keeps the lower indexes valid while the tail is cut off, and prepend
    // leaves the steps in written order. From "fault 2 drop --then ok --then late 1" the first cut
    // takes [late, 1], the next puts [ok] before it, and "fault 2 drop" is left for the parser.
    for (int i = arguments.size() - 1; command.takesSteps && i >= 2; --i) {
        // A --then that follows an option taking a value is that option's text, not a separator.
        if (arguments[i] == QLatin1String("--then") && !takesValue(command, arguments[i - 1])) {
            steps.prepend(arguments.mid(i + 1));
            arguments.erase(arguments.begin() + i, arguments.end());
        }
    }
    // parse hands its error back, where process would end the whole program; the check of a
    // scenario's steps needs the reason returned.
    if (!parser.parse(arguments))
        return fail(ExitUsage, QStringLiteral("%1 (%2)").arg(parser.errorText(), help));
    // Comes before the count, so that "set --help" works without its SLOT.
    if (parser.isSet(helpOption))
        return printOut(parser.helpText());
    // The parser's first positional argument is the command's name, so the command's own start at
    // 1. With "delays 1 5", in.arguments is [1, 5] and meets the limits 2 and 2.
    Invocation in{ parser, parser.positionalArguments().mid(1), steps, command.needs };
    if (in.arguments.size() < command.minArguments || in.arguments.size() > command.maxArguments)
        return fail(ExitUsage, QStringLiteral("wrong number of arguments; %1").arg(help));
    // The checks so far used only the texts of the command line; a check-only call ends here,
    // before the command itself is run.
    if (checkOnly)
        return ExitOk;
    return command.run(in);
}

} // namespace

// Leads to a command both from main and from the check of a scenario's steps. The list holds the
// program's name first, as argv does, so a caller that has only the command and its arguments must
// put one in front.
int runCommandLine(const QStringList &arguments, bool json, bool checkOnly)
{
    // value(1) gives an empty text when the list is shorter; no row has an empty name, so that
    // ends as an unknown command.
    const QString name = arguments.value(1);
    for (const Command &command : commands) {
        if (name == QLatin1String(command.name))
            return runCommand(command, arguments, json, checkOnly);
    }
    return fail(ExitUsage, QStringLiteral("unknown command \"%1\"; see \"fauxprint-ctl --help\"")
                               .arg(name));
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("fauxprint-ctl"));

    QStringList arguments;
    // ExitOk is 0, so only a failed reading enters this branch; readArguments has reported its
    // error by then.
    if (const int status = readArguments(argc, argv, &arguments))
        return status;
    const QString name = arguments.value(1);
    if (name.isEmpty()) {
        // Written directly, since fail would escape the line ends and squeeze the help into one
        // line. A missing command is an error, so the text goes to standard error with status 2;
        // the help asked for below goes to standard output.
        std::fputs(generalHelp().toUtf8().constData(), stderr);
        return ExitUsage;
    }
    // Only as argument 1; a later --help belongs to the command and is answered in runCommand.
    if (name == QLatin1String("--help") || name == QLatin1String("-h")
        || name == QLatin1String("help"))
        return printOut(generalHelp());
    // The version macro has to be a string literal, since the compiler joins it to its neighbours.
    if (name == QLatin1String("--version"))
        return printOut(QStringLiteral("fauxprint-ctl " FAUXPRINT_VERSION "\n"));
    return runCommandLine(arguments, false);
}
