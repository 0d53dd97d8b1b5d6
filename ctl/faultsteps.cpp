/*
 * Turns the words and options of a fault command into checked counts, holds and answer steps,
 * without touching the control segment. parseSequence takes the step before the first --then and
 * after it each --then group, has parseStep check one step at a time, and gathers steps and answer
 * bytes side by side in a Sequence. Where the bytes go in the pool is settled later, by
 * storeSequence. parseSequence and its helpers return an empty text for success and the refusal
 * otherwise; parseCount and parseLate leave their outputs alone when they fail.
 */
#include "faultsteps.h"

#include "journalformat.h"
#include "ownfile.h"

#include <QtCore/QFile>
#include <QtCore/QRegularExpression>

const QCommandLineOption timesOption(
    QStringLiteral("times"),
    QStringLiteral("Clear the fault after N uses; on a step of a sequence, the answers it "
                   "takes (default 1)."),
    QStringLiteral("N"));
const QCommandLineOption thenOption(
    QStringLiteral("then"),
    QStringLiteral("Start the next step of an answer sequence: MODE [N] [--times N], MODE "
                   "being drop, late, malformed, ok (answered as usual) or answer."));
const QCommandLineOption loopOption(
    QStringLiteral("loop"),
    QStringLiteral("Start the sequence again after its last step, instead of answering as "
                   "usual from then on."));
const QCommandLineOption textOption(
    QStringLiteral("text"),
    QStringLiteral("With answer instead of FILE: deliver TEXT, as UTF-8, as the answer."),
    QStringLiteral("TEXT"));
const QCommandLineOption probabilityOption(
    QStringLiteral("probability"),
    QStringLiteral("Apply the fault with chance P, 0 to 1 (default 1), drawn from the "
                   "simulator's seeded generator."),
    QStringLiteral("P"));
const QCommandLineOption requestKindOption(
    QStringLiteral("kind"),
    QStringLiteral("A drop, late or malformed fault for answers of kind K only: information "
                   "or logfile; without it, both kinds."),
    QStringLiteral("K"));
const QCommandLineOption clearAllOption(QStringLiteral("clear-all"),
                                        QStringLiteral("Clear the faults of every slot."));

bool parseCount(const QString &text, std::uint32_t *count)
{
    bool ok = false;
    const uint value = text.toUInt(&ok);
    // toUInt takes a leading plus sign, so "+5" has to be refused by hand. The upper bound keeps
    // the count within a signed 32-bit number.
    if (!ok || value < 1 || value > uint(INT32_MAX) || text.startsWith(QLatin1Char('+')))
        return false;
    *count = value;
    return true;
}

bool parseLate(const QString &text, std::uint32_t *cycles, std::uint32_t *lateMillis)
{
    // The group that is filled tells the unit: "3" and "3cycles" fill group 1, "300ms" group 2,
    // and "1.5s" group 3 with the fraction in group 4.
    static const QRegularExpression pattern(
        QStringLiteral("^([0-9]+)(?:cycles?)?$|^([0-9]+)ms$|^([0-9]+)(?:\\.([0-9]{1,3}))?s$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    // Only one of the two outputs is written. The other keeps the caller's value, so the caller
    // starts both at zero: a lateMillis above zero is what marks a hold as a time.
    if (match.capturedLength(1) > 0)
        return parseCount(match.captured(1), cycles);
    bool ok = false;
    // The fraction is padded on the right to three digits: "1.5s" gives 1 * 1000 + 500 = 1500, and
    // "2s" pads an empty fraction to "000". ok reports on the whole number only, as up to three
    // digits cannot fail to convert.
    const qulonglong millis =
        match.capturedLength(2) > 0
            ? match.captured(2).toULongLong(&ok)
            : match.captured(3).toULongLong(&ok) * 1000
                  + match.captured(4).leftJustified(3, QLatin1Char('0')).toULongLong();
    if (!ok || millis < 1 || millis > qulonglong(INT32_MAX))
        return false;
    *lateMillis = std::uint32_t(millis);
    return true;
}

QString lateRefusal(const QString &text)
{
    return QStringLiteral("late takes a number of cycles, 1 or more, or a time of 1 ms or more "
                          "(\"300ms\", \"2s\"), not \"%1\"").arg(text);
}

QString timesRefusal(const QString &text, const char *what)
{
    return QStringLiteral("--times takes a number of %1, 1 or more, not \"%2\"")
        .arg(QLatin1String(what), text);
}

namespace {

// An answer step's bytes: FILE's, or --text's; an empty text, or why not.
QString answerBytes(const QStringList &words, const QCommandLineParser &options,
                    QByteArray *bytes)
{
    const bool text = options.isSet(textOption);
    // The mode itself is the first word, so "answer" stands alone with --text and is followed by
    // exactly one FILE without it.
    if (words.size() != (text ? 1 : 2))
        return QStringLiteral("answer takes a FILE or --text TEXT, one of the two");
    if (text) {
        *bytes = options.value(textOption).toUtf8();
        // The limit is on the encoded bytes, not on characters: a text with accents reaches it
        // sooner.
        if (std::uint32_t(bytes->size()) > AnswerMaxBytes)
            return QStringLiteral("--text is longer than %1 bytes").arg(AnswerMaxBytes);
        return QString();
    }
    QString refusal;
    *bytes = readOwnFile(QFile::encodeName(words[1]), AnswerMaxBytes, &refusal);
    if (!refusal.isEmpty())
        return QStringLiteral("cannot read the answer %1: %2").arg(words[1], refusal);
    return QString();
}

// One step from its words, MODE [N], and its options (--times: once when
// absent; --text); an empty text, or why the step is refused.
QString parseStep(const QStringList &words, const QCommandLineParser &options, FaultStep *step,
                  QByteArray *bytes)
{
    // value(0) is empty when there are no words, so a --then with nothing after it reaches the
    // refusal below instead of reading past the list.
    const QString mode = words.value(0);
    step->mode = faultModeFromName(mode);
    if (mode.isEmpty())
        return QStringLiteral("--then needs a step: MODE [N] [--times N]");
    // repeat is a mode of its own and would pass the unknown-step test below, so it is turned away
    // by name.
    if (step->mode == FaultRepeat)
        return QStringLiteral("repeat does not go in a sequence, which takes answers, not "
                              "announcements");
    // Compared as a word and ahead of the unknown-step test, so that clear gets its own message
    // whatever mode its name maps to.
    if (mode == QLatin1String("clear"))
        return QStringLiteral("clear does not go in a sequence");
    if (step->mode == FaultNone)
        return QStringLiteral("unknown step \"%1\" (drop, late N, malformed, ok or answer)")
            .arg(mode);
    if (step->mode != FaultAnswer && options.isSet(textOption))
        return QStringLiteral("--text goes with an answer step");
    if (step->mode == FaultAnswer) {
        const QString refusal = answerBytes(words, options, bytes);
        if (!refusal.isEmpty())
            return refusal;
    } else if (step->mode == FaultLate) {
        // Exactly one hold must follow late. When it is missing, value(1) puts an empty text into
        // the refusal.
        if (words.size() != 2 || !parseLate(words[1], &step->lateCycles, &step->lateMillis))
            return lateRefusal(words.value(1));
    } else if (words.size() != 1) {
        return QStringLiteral("%1 takes no further argument").arg(mode);
    }
    step->times = 1;
    if (options.isSet(timesOption) && !parseCount(options.value(timesOption), &step->times))
        return timesRefusal(options.value(timesOption), "answers");
    return QString();
}

} // namespace

QString parseSequence(const Invocation &in, Sequence *sequence)
{
    // in.steps holds only the groups after each --then; the first step is in in.arguments, hence
    // the one added.
    if (in.steps.size() + 1 > FaultSteps)
        return QStringLiteral("a sequence has at most %1 steps, not %2")
            .arg(FaultSteps)
            .arg(in.steps.size() + 1);
    if (in.parser.isSet(probabilityOption))
        return QStringLiteral("--probability does not go with a sequence or an answer, whose "
                              "steps take one answer each");
    // Later steps know only these options, so --probability in one of them fails as an unknown
    // option, just as the check above refuses it in the first.
    QCommandLineParser stepParser;
    // Without this mode, a single dash before a word would be read as a run of one-letter options.
    stepParser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    stepParser.addOptions({ timesOption, textOption, requestKindOption, loopOption });
    std::uint64_t total = 0;
    for (int i = 0; i <= in.steps.size(); ++i) {
        const QCommandLineParser &options = i == 0 ? in.parser : stepParser;
        QString refusal;
        // parse takes the first entry of its list for the program name; "fault" fills that place
        // so that the step's own first word is not lost.
        if (i > 0 && !stepParser.parse(QStringList{ QStringLiteral("fault") } + in.steps[i - 1])) {
            refusal = stepParser.errorText();
            if (refusal.endsWith(QLatin1Char('.')))
                refusal.chop(1);
            return QStringLiteral("step %1: %2").arg(i + 1).arg(refusal);
        }
        // Either step may carry these: one --loop anywhere makes the whole sequence loop, and a
        // later --kind replaces an earlier one.
        sequence->loop = sequence->loop || options.isSet(loopOption);
        if (options.isSet(requestKindOption))
            sequence->kind = options.value(requestKindOption);
        FaultStep step{};
        QByteArray bytes;
        // The first argument of the command comes before the mode and is dropped for the first
        // step; the later groups start with the mode.
        refusal = parseStep(i == 0 ? in.arguments.mid(1) : stepParser.positionalArguments(),
                            options, &step, &bytes);
        if (!refusal.isEmpty())
            return QStringLiteral("step %1: %2").arg(i + 1).arg(refusal);
        step.answerLength = std::uint32_t(bytes.size());
        total += std::uint64_t(bytes.size());
        // Both lists grow together, an empty array standing in for a step without an answer,
        // because storeSequence pairs them by index.
        sequence->steps.push_back(step);
        sequence->answers.push_back(bytes);
    }
    // Each answer is within its own limit by now, but their sum may not be. Room taken by other
    // slots is not known here; storeSequence checks that.
    if (total > AnswerPoolBytes)
        return QStringLiteral("the answers take %1 bytes, more than the %2 that the simulator "
                              "keeps for all of them")
            .arg(total)
            .arg(AnswerPoolBytes);
    return QString();
}
