/*
 * Turns a scenario's JSON into a list of steps, refusing it whole at the first error. readScenario
 * reads the file under a size limit and hands the bytes to parseScenario, which calls readStep for
 * each array element and then checks the order. Reasons travel back as texts, an empty one meaning
 * success, and readScenario makes an exit status and error line of them. Each step's command line
 * goes through runCommandLine as a check only, so the command's own rules apply.
 */
#include "scenariofile.h"

#include "dispatch.h"
#include "output.h"
#include "ownfile.h"
#include "virtualtime.h"

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonParseError>

#include <cmath>

namespace {

// A scenario of a day's steps at a step a millisecond is 86 MB of JSON;
// this is room for any timeline written by hand or recorded.
constexpr qint64 ScenarioMaxBytes = 16 << 20;
// Far below 2^53, so a double holds every whole number up to it exactly and the cast to an integer
// loses nothing.
constexpr double LastCycle = 1e12;

// Each name must also be a row of the command table, or its steps would pass scenarioCommand and
// then fail as unknown.
const char *const Commands[] = { "set", "delete", "send", "delays", "fault", "import", "seed" };

QString commandList()
{
    QStringList names;
    for (const char *name : Commands)
        names << QLatin1String(name);
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// The reason step (numbered number) cannot run; empty when it can.
QString readStep(const QJsonValue &value, int number, ScenarioStep *step)
{
    if (!value.isObject())
        return QStringLiteral("a step is an object, {\"at\": \"10s\", \"args\": [\"set\", ...]}");
    const QJsonObject object = value.toObject();
    // Unknown keys are refused, so a misspelt "comment" or "args" is reported instead of being
    // ignored.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() != QLatin1String("at") && it.key() != QLatin1String("cycle")
            && it.key() != QLatin1String("args") && it.key() != QLatin1String("comment"))
            return QStringLiteral("unknown key %1 (a step has \"at\" or \"cycle\", \"args\" "
                                  "and a \"comment\")")
                .arg(quoted(it.key()));
    }
    if (object.contains(QLatin1String("comment"))
        && !object.value(QLatin1String("comment")).isString())
        return QStringLiteral("\"comment\" is a text");
    const bool at = object.contains(QLatin1String("at"));
    const bool cycle = object.contains(QLatin1String("cycle"));
    // Equal means both keys or neither; past this point exactly one is present.
    if (at == cycle)
        return at ? QStringLiteral("a step has \"at\" or \"cycle\", not both")
                  : QStringLiteral("a step needs \"at\" (an instant after the start, \"10s\") "
                                   "or \"cycle\" (the cycle it comes before, 3)");
    step->number = number;
    step->byCycle = cycle;
    if (at) {
        const QJsonValue instant = object.value(QLatin1String("at"));
        std::int64_t millis = 0;
        if (!instant.isString() || !parseSpan(instant.toString(), &millis))
            return QStringLiteral("\"at\" is a time after the start in ms, s, m or h, as a text "
                                  "(\"0s\", \"300ms\", \"1.5s\")%1")
                .arg(instant.isString() ? QStringLiteral(", not ") + quoted(instant.toString())
                                        : QString());
        step->atMs = millis;
        step->when = instant.toString();
    } else {
        const QJsonValue number = object.value(QLatin1String("cycle"));
        // A value that is not a number becomes -1 here and is refused below, as are 2.5 (its floor
        // is 2) and anything above LastCycle.
        const double n = number.toDouble(-1);
        if (!number.isDouble() || n < 0 || n > LastCycle || std::floor(n) != n)
            return QStringLiteral("\"cycle\" is a whole number of cycles after the start, 0 or more");
        step->cycle = std::uint64_t(n);
        step->when = QStringLiteral("cycle %1").arg(step->cycle);
    }
    const QJsonValue args = object.value(QLatin1String("args"));
    if (!args.isArray() || args.toArray().isEmpty())
        return QStringLiteral("\"args\" is the command and its arguments, [\"set\", \"2\", ...]");
    for (const QJsonValue &arg : args.toArray()) {
        if (!arg.isString())
            return QStringLiteral("every argument in \"args\" is a string");
        if (arg.toString().contains(QChar(0)))
            return QStringLiteral("an argument holds a NUL character, which no command line can "
                                  "carry");
        step->args << arg.toString();
    }
    // args[0] exists, because an empty array was refused above.
    if (!scenarioCommand(step->args[0]))
        return QStringLiteral("%1 cannot run in a scenario (its steps run %2)")
            .arg(quoted(step->args[0]), commandList());
    // The command line as the command itself checks it, without running it.
    CapturedOutput captured;
    // With the capture set, fail keeps its message in captured.error instead of printing it, and
    // that text becomes the reason returned for this step.
    captureOutput(&captured);
    const int status = runCommandLine(QStringList{ QStringLiteral("fauxprint-ctl") } + step->args,
                                      false, true);
    captureOutput(nullptr);
    if (status != ExitOk)
        return captured.error;
    return {};
}

} // namespace

bool scenarioCommand(const QString &name)
{
    for (const char *command : Commands) {
        if (name == QLatin1String(command))
            return true;
    }
    return false;
}

// Returns the reason for a refusal, or an empty text. The steps are gathered in a local list and
// handed over at the end, so on a refusal *steps keeps what it held.
QString parseScenario(const QByteArray &json, QList<ScenarioStep> *steps)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        return QStringLiteral("not JSON (%1 at byte %2)").arg(error.errorString()).arg(error.offset);
    if (!document.isObject())
        return QStringLiteral("a scenario is an object, {\"steps\": [...]}");
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() != QLatin1String("steps") && it.key() != QLatin1String("description"))
            return QStringLiteral("unknown key %1 (a scenario has \"steps\" and a "
                                  "\"description\")")
                .arg(quoted(it.key()));
    }
    if (object.contains(QLatin1String("description"))
        && !object.value(QLatin1String("description")).isString())
        return QStringLiteral("\"description\" is a text");
    const QJsonValue list = object.value(QLatin1String("steps"));
    if (!list.isArray())
        return QStringLiteral("a scenario needs \"steps\", an array of steps");
    const QJsonArray array = list.toArray();
    QList<ScenarioStep> read;
    // Steps with "at" and steps with "cycle" are each held to their own order and not compared
    // with each other. These are the indexes in read of the latest of each kind, -1 for none yet.
    // "10s", cycle 3, "5s" fails at step 3, as 5000 ms is less than 10000; a second "10s" would
    // pass, since equal instants are allowed.
    int lastAt = -1;
    int lastCycle = -1;
    for (int i = 0; i < array.size(); ++i) {
        ScenarioStep step;
        const QString reason = readStep(array[i], i + 1, &step);
        if (!reason.isEmpty())
            return QStringLiteral("step %1: %2").arg(i + 1).arg(reason);
        int &last = step.byCycle ? lastCycle : lastAt;
        if (last >= 0) {
            const ScenarioStep &before = read[last];
            if (step.byCycle ? step.cycle < before.cycle : step.atMs < before.atMs)
                return QStringLiteral("step %1: %2 comes before step %3's %4; steps are listed "
                                      "in the order they run")
                    .arg(i + 1)
                    .arg(step.when, QString::number(before.number), before.when);
        }
        // The size before the append is the index the new step gets; last is a reference, so this
        // updates the counter of the step's own kind.
        last = read.size();
        read.append(step);
    }
    *steps = read;
    return {};
}

int readScenario(const QString &path, QList<ScenarioStep> *steps)
{
    QString refusal;
    const QByteArray bytes = readOwnFile(QFile::encodeName(path), ScenarioMaxBytes, &refusal);
    // A file that cannot be read ends with status 1, and one whose contents are refused ends with
    // 2, like a bad command line.
    if (!refusal.isEmpty())
        return fail(ExitFailed, QStringLiteral("cannot read the scenario \"%1\": %2").arg(path, refusal));
    const QString reason = parseScenario(bytes, steps);
    if (!reason.isEmpty())
        return fail(ExitUsage, QStringLiteral("%1: %2").arg(path, reason));
    return ExitOk;
}
