// What a printer answers over time, through the real programs: answer
// sequences (fault ... --then ...), whose refusals tst_ctl_diagnosis has,
// and answers of any shape (answer FILE, answer --text TEXT), with the
// files refused. Every case starts a host of its own (simhost) on the
// manual clock, where one request and one forced cycle make one answer.
#include "simscenario.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QJsonArray>
#include <QtCore/QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray B2Request = "info 192.168.10.12|plotter-b2|Orv Plotter B2";

QJsonArray array(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).array();
}

// The information answers in the host's log from line `from` on, each as
// "f" (a whole answer) or "h" (cut to half of whole bytes).
QString answersSince(const Scenario &sim, int *from, int whole)
{
    QFile log(sim.dir.filePath("host.log"));
    if (!log.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    const QList<QByteArray> lines = log.readAll().split('\n');
    QString shown;
    for (int i = *from; i < lines.size(); ++i) {
        if (lines[i].startsWith("info "))
            shown += lines[i].size() - 5 == whole ? QLatin1Char('f')
                     : lines[i].size() - 5 == whole / 2 ? QLatin1Char('h') : QLatin1Char('?');
    }
    *from = qMax(*from, lines.size() - 1);
    return shown;
}

} // namespace

class tst_CtlAnswers : public QObject
{
    Q_OBJECT
private slots:
    void sequences_data();
    void sequences();
    void anyShape_data();
    void anyShape();
    void refusedAnswers_data();
    void refusedAnswers();
    void answersShareTheirRoom();
};

void tst_CtlAnswers::sequences_data()
{
    QTest::addColumn<QStringList>("fault");
    // The answers each cycle delivered, one request made before each:
    // f whole, h cut in half, - none.
    QTest::addColumn<QStringList>("cycles");
    // The journal's fault entries, "mode step" each.
    QTest::addColumn<QStringList>("journal");
    // faults --json afterwards: the step in force, 0 when the fault is gone.
    QTest::addColumn<int>("step");

    QTest::newRow("drop, ok, then as usual")
        << QStringList{ "drop", "--then", "ok" } << QStringList{ "-", "f", "f" }
        << QStringList{ "drop 1", "ok 2" } << 0;
    QTest::newRow("--times on each step")
        << QStringList{ "drop", "--times", "2", "--then", "malformed", "--times", "2" }
        << QStringList{ "-", "-", "h", "h", "f" }
        << QStringList{ "drop 1", "drop 1", "malformed 2", "malformed 2" } << 0;
    QTest::newRow("late in a sequence goes out with the next answer")
        << QStringList{ "late", "1", "--then", "ok" } << QStringList{ "-", "ff", "f" }
        << QStringList{ "late 1", "ok 2" } << 0;
    QTest::newRow("ok first")
        << QStringList{ "ok", "--then", "drop" } << QStringList{ "f", "-", "f" }
        << QStringList{ "ok 1", "drop 2" } << 0;
    QTest::newRow("--loop starts again")
        << QStringList{ "drop", "--then", "ok", "--loop" } << QStringList{ "-", "f", "-", "f", "-" }
        << QStringList{ "drop 1", "ok 2", "drop 1", "ok 2", "drop 1" } << 2;
    QTest::newRow("stops midway: the step and its uses stay")
        << QStringList{ "ok", "--then", "drop", "--times", "3" } << QStringList{ "f", "-" }
        << QStringList{ "ok 1", "drop 2" } << 2;
    QTest::newRow("--kind logfile leaves information answers alone")
        << QStringList{ "drop", "--then", "drop", "--kind", "logfile" }
        << QStringList{ "f", "f" } << QStringList{} << 1;
}

// The row's sequence on plotter-b2 (slot 1): a request before each forced
// cycle, and what each cycle delivered, what the journal says of each
// step and where the sequence stands at the end.
void tst_CtlAnswers::sequences()
{
    QFETCH(QStringList, fault);
    QFETCH(QStringList, cycles);
    QFETCH(QStringList, journal);
    QFETCH(int, step);

    Scenario sim({ "FAUXPRINT_CLOCK=manual" });
    QVERIFY(sim.started());
    QVERIFY(sim.settled());
    // The whole answer's length, from one without a fault.
    sim.send(B2Request);
    QCOMPARE(sim.ctl({ "wait", "request", "--kind", "information" }).status, 0);
    QCOMPARE(sim.ctl({ "cycle", "--wait" }).status, 0);
    const QJsonArray plain = array(sim.ctl({ "journal", "--kind", "information", "--json" }).out);
    QCOMPARE(plain.size(), 1);
    const int whole = plain[0][QStringLiteral("length")].toInt();
    int line = 0;
    QCOMPARE(answersSince(sim, &line, whole), QStringLiteral("f"));
    QCOMPARE(sim.ctl({ "journal", "--clear" }).status, 0);

    const Run set = sim.ctl(QStringList{ "fault", "1" } + fault);
    QVERIFY2(set.status == 0, set.err.constData());
    for (int i = 0; i < cycles.size(); ++i) {
        sim.send(B2Request);
        QCOMPARE(sim.ctl({ "wait", "request", "--count", QString::number(i + 1) }).status, 0);
        QCOMPARE(sim.ctl({ "cycle", "--wait" }).status, 0);
        const QString delivered = answersSince(sim, &line, whole);
        QCOMPARE(delivered.isEmpty() ? QStringLiteral("-") : delivered, cycles[i]);
    }
    QStringList applied;
    for (const QJsonValue &entry : array(sim.ctl({ "journal", "--kind", "fault", "--json" }).out))
        applied << QStringLiteral("%1 %2").arg(entry[QStringLiteral("mode")].toString())
                       .arg(entry[QStringLiteral("step")].toInt());
    QCOMPARE(applied, journal);
    const QJsonArray faults = array(sim.ctl({ "faults", "--json" }).out);
    QCOMPARE(faults.isEmpty() ? 0 : faults[0][QStringLiteral("step")].toInt(), step);
}

void tst_CtlAnswers::anyShape_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("text");   // given as --text, else as a file

    QTest::newRow("invalid UTF-8") << QByteArray("\xff\xfe<PrinterInformation \xc3(/>") << false;
    QTest::newRow("another encoding")
        << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><PrinterInformation "
                      "hostname= \"caf\xe9\"><status>Awake</status></PrinterInformation>")
        << false;
    QTest::newRow("no XML declaration, as text")
        << QByteArray("<PrinterInformation hostname= \"plotter-b2\"><status>Awake</status>"
                      "</PrinterInformation>")
        << true;
    QTest::newRow("a field missing, as text")
        << QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?><PrinterInformation hostname= "
                      "\"plotter-b2\"><firmwareVersion>3.5.0</firmwareVersion>"
                      "</PrinterInformation>")
        << true;
    QTest::newRow("a NUL inside") << QByteArray("<Printer\0Information/>", 23) << false;
    QTest::newRow("empty") << QByteArray() << false;
    // Every byte but the line feed that ends the host's line, 1 MiB in all.
    QByteArray mebibyte(1 << 20, 0);
    for (int i = 0; i < mebibyte.size(); ++i)
        mebibyte[i] = char(i % 255 == '\n' ? 0 : i % 255);
    QTest::newRow("1 MiB") << mebibyte << false;
}

// The row's bytes are plotter-b2's answer, once: the callback gets them
// exactly, with their length, and the journal names the length and the
// digest; the next answer is the printer's own again.
void tst_CtlAnswers::anyShape()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, text);

    Scenario sim({ "FAUXPRINT_CLOCK=manual" });
    QVERIFY(sim.started());
    QVERIFY(sim.settled());
    const QString file = sim.dir.filePath("answer.bin");
    QStringList fault{ "fault", "1", "answer" };
    if (text) {
        fault << "--text" << QString::fromUtf8(bytes);
    } else {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size());
        out.close();
        fault << file;
    }
    const Run set = sim.ctl(fault + QStringList{ "--times", "1" });
    QVERIFY2(set.status == 0, set.err.constData());
    for (int count = 1; count <= 2; ++count) {
        sim.send(B2Request);
        QCOMPARE(sim.ctl({ "wait", "request", "--count", QString::number(count) }).status, 0);
        QCOMPARE(sim.ctl({ "cycle", "--wait" }).status, 0);
    }
    QFile log(sim.dir.filePath("host.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QList<QByteArray> answers;
    for (const QByteArray &line : log.readAll().split('\n')) {
        if (line.startsWith("info "))
            answers << line.mid(5);
    }
    QCOMPARE(answers.size(), 2);
    QVERIFY(answers[0] == bytes);
    QVERIFY(answers[1].startsWith("<?xml") && answers[1].contains("plotter-b2"));

    const QJsonArray delivered =
        array(sim.ctl({ "journal", "--kind", "information", "--json" }).out);
    QCOMPARE(delivered.size(), 2);
    QCOMPARE(delivered[0][QStringLiteral("length")].toInt(), bytes.size());
    const QJsonArray applied = array(sim.ctl({ "journal", "--kind", "fault", "--json" }).out);
    QCOMPARE(applied.size(), 1);
    QCOMPARE(applied[0][QStringLiteral("mode")].toString(), QStringLiteral("answer"));
    QCOMPARE(applied[0][QStringLiteral("length")].toInt(), bytes.size());
    QCOMPARE(applied[0][QStringLiteral("sha256")].toString().toLatin1(),
             QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    QVERIFY(array(sim.ctl({ "faults", "--json" }).out).isEmpty());
}

void tst_CtlAnswers::refusedAnswers_data()
{
    QTest::addColumn<QString>("file");   // in the test's directory
    QTest::addColumn<QString>("message");

    QTest::newRow("a symbolic link") << "link" << "it is a symbolic link";
    QTest::newRow("a FIFO, never waited for") << "fifo" << "it is not a regular file";
    QTest::newRow("a directory") << "." << "it is not a regular file";
    QTest::newRow("a second link") << "hard" << "it has 2 links";
    QTest::newRow("missing") << "missing" << "No such file or directory";
    QTest::newRow("1 MiB and a byte") << "large" << "it is longer than 1048576 bytes";
    QTest::newRow("another user's") << "theirs" << "it belongs to uid 65534, not to this user";
}

// The tool reads the answer's file when the fault is set, by the rules for
// a path the user hands over; a refusal names the file and why, and
// leaves no fault.
void tst_CtlAnswers::refusedAnswers()
{
    QFETCH(QString, file);
    QFETCH(QString, message);

    Scenario sim({ "FAUXPRINT_CLOCK=manual" });
    QVERIFY(sim.started());
    const QString dir = sim.dir.filePath("answers");
    QVERIFY(QDir().mkpath(dir));
    const auto path = [&](const char *name) { return QFile::encodeName(dir + '/' + name); };
    const auto make = [&](const char *name, const QByteArray &bytes) {
        QFile out(QFile::decodeName(path(name)));
        return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
    };
    QVERIFY(make("target", "<PrinterInformation/>"));
    QCOMPARE(::symlink(path("target").constData(), path("link").constData()), 0);
    QCOMPARE(::mkfifo(path("fifo").constData(), 0600), 0);
    QCOMPARE(::link(path("target").constData(), path("hard").constData()), 0);
    QVERIFY(make("large", QByteArray((1 << 20) + 1, 'x')));
    if (file == "theirs") {
        if (::geteuid() != 0)
            QSKIP("giving a file to another user needs root");
        QVERIFY(make("theirs", "<PrinterInformation/>"));
        QCOMPARE(::chown(path("theirs").constData(), 65534, 65534), 0);
    }

    const QString named = file == "." ? dir : dir + '/' + file;
    const Run run = sim.ctl({ "fault", "1", "answer", named });
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.count('\n') == 1 && run.err.contains(QFile::encodeName(named))
                 && run.err.contains(message.toUtf8()),
             run.err.constData());
    QVERIFY(array(sim.ctl({ "faults", "--json" }).out).isEmpty());
}

// The answers of every slot share the segment's 4 MiB: a cleared fault's
// bytes are taken again (the others moved down, still delivered exactly),
// and a sequence that finds no room is refused without a change.
void tst_CtlAnswers::answersShareTheirRoom()
{
    Scenario sim({ "FAUXPRINT_CLOCK=manual" });
    QVERIFY(sim.started());
    QVERIFY(sim.settled());
    const QString mebibyte = sim.dir.filePath("mebibyte");
    QFile out(mebibyte);
    QVERIFY(out.open(QIODevice::WriteOnly) && out.write(QByteArray(1 << 20, 'm')) == 1 << 20);
    out.close();
    const auto set = [&](const QStringList &arguments) {
        return sim.ctl(QStringList{ "fault" } + arguments).status;
    };
    QCOMPARE(set({ "1", "answer", mebibyte }), 0);
    QCOMPARE(set({ "0", "answer", "--text", "first" }), 0);
    QCOMPARE(set({ "1", "clear" }), 0);
    // 3.9 MiB fit only once the 1 MiB of slot 1 is free and slot 0's five
    // bytes have moved down.
    const QString part = sim.dir.filePath("part");
    QFile partFile(part);
    QVERIFY(partFile.open(QIODevice::WriteOnly)
            && partFile.write(QByteArray(900 * 1024, 'p')) == 900 * 1024);
    partFile.close();
    QCOMPARE(set({ "2", "answer", mebibyte, "--then", "answer", mebibyte, "--then", "answer",
                   mebibyte, "--then", "answer", part }),
             0);
    QStringList five{ "3", "answer", mebibyte };
    for (int i = 1; i < 5; ++i)
        five << "--then" << "answer" << mebibyte;
    const Run tooMuch = sim.ctl(QStringList{ "fault" } + five);
    QCOMPARE(tooMuch.status, 2);
    QVERIFY2(tooMuch.err.contains("the answers take 5242880 bytes, more than the 4194304"),
             tooMuch.err.constData());
    const Run full = sim.ctl({ "fault", "3", "answer", part });
    QCOMPARE(full.status, 1);
    QVERIFY2(full.err.contains("the answers set take too much room"), full.err.constData());
    QCOMPARE(QJsonDocument::fromJson(sim.ctl({ "faults", "--json" }).out).array().size(), 2);

    sim.send("info 192.168.10.11|plotter-a1|Orv Plotter A1");
    QCOMPARE(sim.ctl({ "wait", "request" }).status, 0);
    QCOMPARE(sim.ctl({ "cycle", "--wait" }).status, 0);
    QCOMPARE(sim.count("info first"), 1);
}

QTEST_GUILESS_MAIN(tst_CtlAnswers)
#include "tst_ctl_answers.moc"
