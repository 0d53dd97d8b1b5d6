// The library and a control-window-style editor on one segment at full speed:
// cycles back to back in one process, thousands of locked edits in another,
// client threads queuing requests all the while. Bounded in count and time;
// the checks are about what arrived, never about how fast.
#include "childprocess.h"
#include "segmentdir.h"

#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

namespace {

const QByteArray Declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// Lines of a finished process's standard output that start with prefix + ' ',
// without the prefix.
QList<QByteArray> linesOf(const QByteArray &output, const QByteArray &prefix)
{
    QList<QByteArray> result;
    for (const QByteArray &line : output.split('\n')) {
        if (line.startsWith(prefix + ' '))
            result.append(line.mid(prefix.size() + 1));
    }
    return result;
}

} // namespace

class tst_Stress : public QObject
{
    Q_OBJECT
private slots:
    void cyclesEditsAndRequests_data();
    void cyclesEditsAndRequests();
};

void tst_Stress::cyclesEditsAndRequests_data()
{
    QTest::addColumn<int>("clients");
    QTest::addColumn<int>("requests");   // at most, per client thread
    QTest::addColumn<int>("edits");
    QTest::addColumn<int>("editedSlots");   // edited, from slot 10 on
    QTest::addColumn<int>("seed");

    QTest::newRow("8 clients, 3000 edits over 50 slots") << 8 << 2000 << 3000 << 50 << 1;
    QTest::newRow("2 clients, 1000 edits of one slot") << 2 << 2000 << 1000 << 1 << 2;
}

void tst_Stress::cyclesEditsAndRequests()
{
    QFETCH(int, clients);
    QFETCH(int, requests);
    QFETCH(int, edits);
    QFETCH(int, editedSlots);
    QFETCH(int, seed);
    const int firstSlot = 10;   // the example printers fill slots 0 to 5

    SegmentDir work;
    QVERIFY(work.isValid());
    QVERIFY(QFile::copy(QStringLiteral(EXAMPLE_PRINTERS), work.filePath("printers.xml")));

    // Into a file: a pipe that nobody drains while the editor runs would
    // stall the update thread on its announcement lines.
    const QString libraryOutput = work.filePath("library.out");
    QProcess library;
    prepare(library, work.path());
    library.setStandardOutputFile(libraryOutput);
    library.start(QStringLiteral(STRESS_CLIENT),
                  {QString::number(clients), QString::number(requests)});
    QTRY_VERIFY_WITH_TIMEOUT(contentOf(libraryOutput).contains("\nready\n"), 60000);

    QProcess editor;
    prepare(editor, work.path());
    editor.start(QStringLiteral(SEGMENT_WORKER),
                 {"edit", QString::number(edits), QString::number(firstSlot),
                  QString::number(editedSlots), QString::number(seed)});
    QVERIFY(editor.waitForFinished(300000));
    const QByteArray edited = editor.readAllStandardOutput();
    QVERIFY2(linesOf(edited, "lost").isEmpty(), "an edit was overwritten");
    QCOMPARE(editor.exitCode(), 0);
    QCOMPARE(linesOf(edited, "edited"), QList<QByteArray>{QByteArray::number(edits)});

    library.write("finish\n");
    QVERIFY(library.waitForFinished(300000));
    QCOMPARE(library.exitCode(), 0);
    const QByteArray output = contentOf(libraryOutput);
    QVERIFY(output.endsWith("done\n"));

    // Every request answered exactly once, each client's in the order queued.
    const QRegularExpression information("^" + QRegularExpression::escape(Declaration)
                                         + "<PrinterInformation hostname= \"c(\\d+)-(\\d+)\"> "
                                           "<status>Unreachable</status></PrinterInformation>$");
    const QRegularExpression logFile("^" + QRegularExpression::escape(Declaration)
                                     + "<PrinterLogFileInformation hostname=\"c(\\d+)-(\\d+)\"> "
                                       "<status>PRINTER_NOT_FOUND</status>"
                                       "</PrinterLogFileInformation>$");
    QVector<int> queued(clients, -1);
    for (const QByteArray &line : linesOf(output, "queued")) {
        const QList<QByteArray> fields = line.split(' ');
        queued[fields.at(0).toInt()] = fields.at(1).toInt();
    }
    const auto checkAnswers = [&](const QByteArray &kind, const QRegularExpression &pattern,
                                  int firstRequest) {
        QVector<int> next(clients, firstRequest);
        for (const QByteArray &document : linesOf(output, kind)) {
            const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(document));
            QVERIFY2(match.hasMatch(), document.constData());
            const int client = match.captured(1).toInt();
            QVERIFY(client < clients);
            QCOMPARE(match.captured(2).toInt(), next[client]);
            next[client] += 2;
        }
        for (int client = 0; client < clients; ++client) {
            QVERIFY(queued[client] > 0);
            const int answers = (queued[client] - firstRequest + 1) / 2;
            QCOMPARE(next[client], firstRequest + 2 * answers);
        }
    };
    checkAnswers("info", information, 0);
    checkAnswers("log", logFile, 1);

    // Announcements: the example printers once (the first cycle), and each
    // edited state exactly as often as the editor saw its flag taken, plus
    // once more when a cycle took it after the editor's last look.
    QHash<QByteArray, int> expected;
    for (const QByteArray &line : linesOf(edited, "expect")) {
        const QList<QByteArray> fields = line.split(' ');
        expected[fields.at(0)] = fields.at(1).toInt();
    }
    QHash<int, bool> stillNew;
    for (const QByteArray &line : linesOf(output, "final")) {
        const QList<QByteArray> fields = line.split(' ');
        stillNew[fields.at(0).toInt()] = fields.at(1) != "0";
    }
    QSet<int> pending;
    for (const QByteArray &line : linesOf(edited, "pending")) {
        const QList<QByteArray> fields = line.split(' ');
        pending.insert(fields.at(0).toInt());
        if (!stillNew.value(fields.at(0).toInt()))
            ++expected[fields.at(1)];
    }
    // Nobody else sets isNew: a flag still set is one the editor left.
    for (int slot = firstSlot; slot < firstSlot + editedSlots; ++slot)
        QVERIFY(!stillNew.value(slot) || pending.contains(slot));

    const QRegularExpression announcement("^" + QRegularExpression::escape(Declaration)
                                          + "<Printer hostname=\"([^\"]*)\" ip=\"([^\"]*)\" "
                                            "modelname=\"([^\"]*)\"/>$");
    const QRegularExpression editedState("^s(\\d+)-v(\\d+)$");
    QHash<QByteArray, int> announced;
    for (const QByteArray &document : linesOf(output, "new")) {
        const QRegularExpressionMatch match = announcement.match(QString::fromUtf8(document));
        QVERIFY2(match.hasMatch(), document.constData());
        const QString hostname = match.captured(1);
        const QRegularExpressionMatch state = editedState.match(hostname);
        if (state.hasMatch()) {
            // All three texts of one state: never half an edit.
            QCOMPARE(match.captured(3), "v" + state.captured(2));
            QCOMPARE(match.captured(2),
                     QStringLiteral("10.0.%1.%2").arg(state.captured(1)).arg(
                         state.captured(2).toInt() % 250));
        }
        ++announced[hostname.toUtf8()];
    }
    int examples = 0;
    for (auto it = announced.cbegin(); it != announced.cend(); ++it) {
        if (!editedState.match(QString::fromUtf8(it.key())).hasMatch()) {
            QVERIFY2(it.value() == 1, it.key().constData());
            ++examples;
        }
    }
    QCOMPARE(examples, 6);
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        if (it.value() != 0)
            QVERIFY2(announced.value(it.key()) == it.value(), it.key().constData());
    }
    for (auto it = announced.cbegin(); it != announced.cend(); ++it) {
        if (editedState.match(QString::fromUtf8(it.key())).hasMatch())
            QVERIFY2(expected.value(it.key()) == it.value(), it.key().constData());
    }
}

QTEST_GUILESS_MAIN(tst_Stress)
#include "tst_stress.moc"
