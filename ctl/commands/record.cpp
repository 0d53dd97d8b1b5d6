// record: follows the simulator and writes every change of its printers,
// delays and faults, whoever made it (the control window, the tool, a
// session), as a step of a scenario that play replays. The segments are
// compared every 20 ms with what they held before; each difference becomes
// the command that makes it. The file is written anew after every change,
// so that it always holds a whole scenario, and closed at Ctrl-C
// (SIGINT or SIGTERM) or when the simulator ends.
#include "commands.h"

#include "controlaccess.h"
#include "faulttable.h"
#include "journalformat.h"
#include "ownfile.h"
#include "printerfields.h"
#include "sharedsegment.h"
#include "virtualtime.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTextCodec>

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<bool> stopRecording{ false };

void stopOnSignal(int)
{
    stopRecording = true;
}

// Seconds with up to three decimals, as delays and instants take them.
QString secondsText(std::int64_t millis)
{
    QString text = QString::number(millis / 1000);
    if (millis % 1000 != 0)
        text += QStringLiteral(".%1").arg(millis % 1000, 3, 10, QLatin1Char('0'));
    while (text.contains(QLatin1Char('.')) && text.endsWith(QLatin1Char('0')))
        text.chop(1);
    return text;
}

QString probabilityText(std::uint32_t millionths)
{
    QString text = QStringLiteral("0.%1").arg(millionths, 6, 10, QLatin1Char('0'));
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    return text;
}

// The set options that make record's fields and alerts those of after
// (before: the record it replaces, or none).
QStringList setArguments(const PrinterRecord *before, const PrinterRecord &after)
{
    QStringList arguments;
    // A printer in a free slot starts from empty texts.
    for (const PrinterField &field : printerFields) {
        const QString text = field.text(after);
        if (before ? field.text(*before) != text : !text.isEmpty())
            arguments << QStringLiteral("--") + QLatin1String(field.name) << text;
    }
    const QStringList alerts = alertTexts(after);
    if (before ? alertTexts(*before) != alerts : !alerts.isEmpty()) {
        arguments << QStringLiteral("--clear-alerts");
        for (const QString &alert : alerts)
            arguments << QStringLiteral("--alert") << alert;
    }
    return arguments;
}

// Every slot's fault, with the bytes of its answer steps.
struct Faults
{
    FaultTable table;
    std::vector<QByteArray> answers[FaultSlots];

    // Copies the control block's faults; the caller holds its lock.
    void copy(const ControlBlock &block)
    {
        std::memcpy(table.faults, block.faults, sizeof table.faults);
        std::memcpy(table.steps, block.steps, sizeof table.steps);
        for (int slot = 0; slot < FaultSlots; ++slot) {
            answers[slot].clear();
            for (int i = 0; i < table.faults[slot].steps && i < FaultSteps; ++i) {
                const FaultStep &step = table.steps[slot][i];
                const bool inPool = step.answerOffset <= AnswerPoolBytes
                                    && step.answerLength <= AnswerPoolBytes - step.answerOffset;
                answers[slot].push_back(step.mode == FaultAnswer && inPool
                                            ? QByteArray(block.answers + step.answerOffset,
                                                         int(step.answerLength))
                                            : QByteArray());
            }
        }
    }
};

// What a fault does, without the uses made of it so far.
bool sameFault(const Faults &before, const Faults &after, int slot)
{
    const FaultTable &a = before.table;
    const FaultTable &b = after.table;
    const SlotFault &x = a.faults[slot];
    const SlotFault &y = b.faults[slot];
    if (x.mode != y.mode || x.kind != y.kind || x.probability != y.probability
        || x.steps != y.steps || x.loop != y.loop || y.timesLeft > x.timesLeft)
        return false;
    if (x.steps == 0)
        return x.lateCycles == y.lateCycles && x.lateMillis == y.lateMillis;
    for (int i = 0; i < x.steps && i < FaultSteps; ++i) {
        const FaultStep &s = a.steps[slot][i];
        const FaultStep &t = b.steps[slot][i];
        if (s.mode != t.mode || s.times != t.times || s.lateCycles != t.lateCycles
            || s.lateMillis != t.lateMillis)
            return false;
    }
    return before.answers[slot] == after.answers[slot];
}

class Recorder
{
public:
    Recorder(Invocation &in, const QString &path, int fd) : in_(in), path_(path), fd_(fd) {}
    ~Recorder() { ::close(fd_); }

    int run();

private:
    ControlBlock &block() { return in_.control().block(); }
    std::int64_t clockMs() const;
    std::int64_t delaysMillis(const PrinterTable &table, bool maximum);
    void compare();
    void add(const QStringList &args);
    // The words of a fault step's mode, an answer's bytes as text or as
    // a file beside the recording.
    QStringList stepWords(const FaultStep &step, const QByteArray &bytes, int slot);
    QStringList faultArguments(int slot);
    bool write();

    Invocation &in_;
    const QString path_;
    const int fd_;
    std::unique_ptr<PrinterTable> table_{ new PrinterTable() };
    std::unique_ptr<Faults> faults_{ new Faults() };
    std::unique_ptr<Faults> nowFaults_{ new Faults() };
    std::int64_t minMillis_ = 0;
    std::int64_t maxMillis_ = 0;
    std::int64_t baseMs_ = 0;
    std::uint64_t baseCycle_ = 0;
    bool manual_ = false;
    int answerFiles_ = 0;
    QStringList steps_;   // each a step's JSON
    bool writeFailed_ = false;
    bool printing_ = true;
};

std::int64_t Recorder::clockMs() const
{
    ControlBlock &b = const_cast<Recorder *>(this)->block();
    return b.clock.load() == ClockVirtual ? b.virtualMs.load() : wallMillis();
}

std::int64_t Recorder::delaysMillis(const PrinterTable &table, bool maximum)
{
    const int seconds = maximum ? table.maxSeconds : table.minSeconds;
    ControlBlock &b = block();
    SegmentLock hold(in_.control().memory());
    if (hold.isLocked() && b.delaysSet.load() && b.minSecondsWritten.load() == table.minSeconds
        && b.maxSecondsWritten.load() == table.maxSeconds)
        return maximum ? b.maxMillis.load() : b.minMillis.load();
    return std::int64_t(seconds) * 1000;
}

void Recorder::add(const QStringList &args)
{
    const std::int64_t at = std::max<std::int64_t>(clockMs() - baseMs_, 0);
    const std::uint64_t cycle = block().cycles.load() - baseCycle_;
    // On the manual clock the cycles are what a client sees; elsewhere the
    // time. The keys in the order a reader wants them.
    const auto json = [](const QJsonValue &value) {
        return QString::fromUtf8(QJsonDocument(QJsonArray{ value }).toJson(QJsonDocument::Compact))
            .mid(1)
            .chopped(1);
    };
    const QString when = manual_ ? QStringLiteral("\"cycle\": %1").arg(cycle + 1)
                                 : QStringLiteral("\"at\": \"%1s\"").arg(secondsText(at));
    const QString comment = manual_ ? QStringLiteral("at %1s").arg(secondsText(at))
                                    : QStringLiteral("after cycle %1").arg(cycle);
    steps_.append(QStringLiteral("{%1, \"comment\": %2, \"args\": %3}")
                      .arg(when, json(comment), json(QJsonArray::fromStringList(args))));
    // For whoever watches: a reader that has gone stops nothing (said once).
    if (printing_ && printOut(QStringLiteral("%1: %2\n")
                                  .arg(manual_ ? QStringLiteral("cycle %1").arg(cycle + 1)
                                               : secondsText(at) + QLatin1Char('s'),
                                       escaped(args.join(QLatin1Char(' ')))))
                         != ExitOk)
        printing_ = false;
}

QStringList Recorder::stepWords(const FaultStep &step, const QByteArray &bytes, int slot)
{
    QStringList words{ faultModeName(step.mode) };
    if (step.mode == FaultLate)
        words << (step.lateMillis > 0 ? QStringLiteral("%1ms").arg(step.lateMillis)
                                      : QString::number(step.lateCycles));
    if (step.mode != FaultAnswer)
        return words;
    QTextCodec::ConverterState state;
    const QString text = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(),
                                                                      bytes.size(), &state);
    if (state.invalidChars == 0 && !bytes.contains('\0'))
        return words << QStringLiteral("--text") << text;
    // Bytes a command line cannot carry: a file beside the recording.
    const QString file = QStringLiteral("%1.answer-%2-%3").arg(path_).arg(slot).arg(++answerFiles_);
    QString refusal;
    const int fd = openOwnFile(QFile::encodeName(file), O_WRONLY | O_TRUNC, 0600,
                               OwnFileTypes::Regular, &refusal);
    if (fd < 0 || ::write(fd, bytes.constData(), std::size_t(bytes.size())) != bytes.size())
        warn(QStringLiteral("cannot write the answer of slot %1 to \"%2\": %3")
                 .arg(slot)
                 .arg(file, refusal.isEmpty() ? QString::fromLocal8Bit(std::strerror(errno)) : refusal));
    if (fd >= 0)
        ::close(fd);
    return words << QFileInfo(file).absoluteFilePath();
}

QStringList Recorder::faultArguments(int slot)
{
    const SlotFault &fault = nowFaults_->table.faults[slot];
    QStringList args{ QStringLiteral("fault"), QString::number(slot) };
    if (fault.mode == FaultNone)
        return args << QStringLiteral("clear");
    if (fault.steps == 0) {
        FaultStep single{};
        single.mode = fault.mode;
        single.lateCycles = fault.lateCycles;
        single.lateMillis = fault.lateMillis;
        args << stepWords(single, QByteArray(), slot);
        if (fault.timesLeft != UnlimitedTimes)
            args << QStringLiteral("--times") << QString::number(fault.timesLeft);
        if (fault.probability != ProbabilityScale)
            args << QStringLiteral("--probability") << probabilityText(fault.probability);
    } else {
        for (int i = 0; i < fault.steps && i < FaultSteps; ++i) {
            const FaultStep &step = nowFaults_->table.steps[slot][i];
            if (i > 0)
                args << QStringLiteral("--then");
            const std::vector<QByteArray> &answers = nowFaults_->answers[slot];
            args << stepWords(step, std::size_t(i) < answers.size() ? answers[std::size_t(i)]
                                                                    : QByteArray(),
                              slot);
            if (step.times > 1)
                args << QStringLiteral("--times") << QString::number(step.times);
        }
        if (fault.loop)
            args << QStringLiteral("--loop");
    }
    if (fault.kind != FaultAnyRequest)
        args << QStringLiteral("--kind") << faultKindName(fault.kind);
    return args;
}

void Recorder::compare()
{
    SharedTable &shared = in_.table();
    if (!shared.read())
        return;
    const PrinterTable &now = shared.table();
    for (int slot = 0; slot < PrinterSlots; ++slot) {
        const PrinterRecord &before = table_->records[slot];
        const PrinterRecord &after = now.records[slot];
        const QString number = QString::number(slot);
        if (before.inUse && !after.inUse) {
            add({ QStringLiteral("delete"), number });
        } else if (after.inUse) {
            const QStringList changes = setArguments(before.inUse ? &before : nullptr, after);
            if (!changes.isEmpty())
                add(QStringList{ QStringLiteral("set"), number } + changes);
            else if (after.isNew && !before.isNew)
                add({ QStringLiteral("send"), number });
        }
    }
    const std::int64_t minimum = delaysMillis(now, false);
    const std::int64_t maximum = delaysMillis(now, true);
    if (minimum != minMillis_ || maximum != maxMillis_)
        add({ QStringLiteral("delays"), secondsText(minimum), secondsText(maximum) });
    minMillis_ = minimum;
    maxMillis_ = maximum;
    std::memcpy(static_cast<void *>(table_.get()), &now, sizeof(PrinterTable));

    {
        SegmentLock hold(in_.control().memory());
        if (!hold.isLocked())
            return;
        nowFaults_->copy(block());
    }
    for (int slot = 0; slot < FaultSlots; ++slot) {
        if (!sameFault(*faults_, *nowFaults_, slot))
            add(faultArguments(slot));
    }
    std::swap(faults_, nowFaults_);
}

bool Recorder::write()
{
    QByteArray text = "{\n  \"description\": \"recorded by fauxprint-ctl record\",\n  \"steps\": [";
    for (int i = 0; i < steps_.size(); ++i) {
        text += i == 0 ? "\n    " : ",\n    ";
        text += steps_[i].toUtf8();
    }
    text += steps_.isEmpty() ? "]\n}\n" : "\n  ]\n}\n";
    if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, text.constData(), std::size_t(text.size()), 0)
                                        != text.size()) {
        if (!writeFailed_)
            warn(QStringLiteral("cannot write \"%1\": %2")
                     .arg(path_, QString::fromLocal8Bit(std::strerror(errno))));
        writeFailed_ = true;
        return false;
    }
    writeFailed_ = false;
    return true;
}

int Recorder::run()
{
    ControlBlock &b = block();
    SharedTable &shared = in_.table();
    if (!shared.read())
        return lockFailed(shared);
    std::memcpy(static_cast<void *>(table_.get()), &shared.table(), sizeof(PrinterTable));
    minMillis_ = delaysMillis(*table_, false);
    maxMillis_ = delaysMillis(*table_, true);
    {
        SegmentLock hold(in_.control().memory());
        faults_->copy(b);
    }
    manual_ = b.clock.load() == ClockManual;
    baseMs_ = clockMs();
    baseCycle_ = b.cycles.load();
    if (!write())
        return ExitFailed;
    while (!stopRecording && hostAlive(b)) {
        const int before = steps_.size();
        compare();
        if (steps_.size() != before || writeFailed_)
            write();
        const timespec slice{ 0, 20 * 1000 * 1000 };
        ::nanosleep(&slice, nullptr);
    }
    // What changed just before the end.
    const int before = steps_.size();
    if (hostAlive(b) || shared.read())
        compare();
    if ((steps_.size() != before || writeFailed_) && !write())
        return ExitFailed;
    if (printing_)
        printOut(QStringLiteral("%1 step(s) recorded in %2\n").arg(steps_.size()).arg(path_));
    return ExitOk;
}

} // namespace

int runRecord(Invocation &in)
{
    const QString path = in.arguments.value(0);
    if (const int status = in.attach())
        return status;
    QString refusal;
    const int fd = openOwnFile(QFile::encodeName(path), O_WRONLY | O_TRUNC, 0600,
                               OwnFileTypes::Regular, &refusal);
    if (fd < 0)
        return fail(ExitFailed, QStringLiteral("cannot write the scenario \"%1\": %2")
                                    .arg(path, refusal));
    Recorder recorder(in, path, fd);
    struct sigaction action{};
    action.sa_handler = stopOnSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    return recorder.run();
}
