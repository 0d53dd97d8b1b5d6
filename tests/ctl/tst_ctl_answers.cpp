// What a printer answers over time, through the real programs: answer
// sequences (fault ... --then ...); tst_ctl_diagnosis has the ones the tool
// refuses. Every case
// starts a host of its own (simhost) on the manual clock, where one request
// and one forced cycle make one answer.
#include "simscenario.h"

#include <QtCore/QJsonArray>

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

QTEST_GUILESS_MAIN(tst_CtlAnswers)
#include "tst_ctl_answers.moc"
