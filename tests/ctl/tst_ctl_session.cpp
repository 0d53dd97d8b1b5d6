// What a session does with the values of its requests, through the real
// tool: ids come back exactly as they were sent, what no command line
// could carry, or what would read the session's own input, is refused, and
// each kind of line that is no request gets a message of its own. No
// simulator is needed: every answer here comes before the tool looks for
// one, or says that there is none.
#include "ctlrun.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

// Runs the real tool's session command once per data row, feeds it lines on standard input and
// checks the JSON answer lines it prints. Each test slot takes its rows from the _data slot of the
// same name. values() sends one request and compares the raw start of the answer, so the spelling
// of the id counts; malformed() sends a bad line followed by a good one and compares parsed
// values. Each row makes its own temporary directory and process, so rows share no state and can
// run in any order.
class tst_CtlSession : public QObject
{
    Q_OBJECT
private slots:
    void values_data();
    void values();
    void malformed_data();
    void malformed();
};

void tst_CtlSession::values_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("start");   // how the answer line starts
    QTest::addColumn<int>("status");          // the error's exit status
    QTest::addColumn<QString>("message");     // the error message, or how it starts

    // Slot 1000 is one past the range, so a well-formed "show" fails on its value alone; most rows
    // use it to get a predictable error in which only the id varies.
    const QString badSlot = QStringLiteral("slot must be a number from 0 to 999, not \"1000\"");
    // 9007199254740993 is 2^53 + 1, which a double cannot hold: an id that went through one would
    // come back as 9007199254740992.
    QTest::newRow("integer above 2^53")
        << QByteArray(R"({"id":9007199254740993,"args":["show","1000"]})")
        << QByteArray(R"({"id":9007199254740993,"error":)") << 2 << badSlot;
    // Too large for a 64-bit integer as well, so the id can only survive as the text that was
    // sent.
    QTest::newRow("integer above 2^64")
        << QByteArray(R"({"id":123456789012345678901234567890,"args":["show","1000"]})")
        << QByteArray(R"({"id":123456789012345678901234567890,"error":)") << 2 << badSlot;
    // Written out again from its value, this number could come back as -1500; the row wants
    // -1.50e3, trailing zero and exponent included.
    QTest::newRow("number with a fraction and an exponent")
        << QByteArray(R"({"id":-1.50e3,"args":["show","1000"]})")
        << QByteArray(R"({"id":-1.50e3,"error":)") << 2 << badSlot;
    QTest::newRow("string with escapes")
        << QByteArray(R"({"id":"a\"b\\c\u00e9","args":["show","1000"]})")
        << QByteArray(R"({"id":"a\"b\\c\u00e9","error":)") << 2 << badSlot;
    QTest::newRow("null") << QByteArray(R"({"id":null,"args":["show","1000"]})")
                          << QByteArray(R"({"id":null,"error":)") << 2 << badSlot;
    // The brace inside the string "}" must not be taken for the end of the id, and the blank after
    // "run": belongs to it.
    QTest::newRow("object, blanks kept")
        << QByteArray(R"({"id":{"run": [1, "}"]},"args":["show","1000"]})")
        << QByteArray(R"({"id":{"run": [1, "}"]},"error":)") << 2 << badSlot;
    // Blanks inside an id are kept, but those around it are not part of it: 42 comes back directly
    // between the colon and the comma.
    QTest::newRow("id after args, blanks around")
        << QByteArray(R"( { "args" : ["show","1000"] , "id" : 42 } )")
        << QByteArray(R"({"id":42,"error":)") << 2 << badSlot;
    QTest::newRow("no id") << QByteArray(R"({"args":["show","1000"]})")
                           << QByteArray(R"({"error":)") << 2 << badSlot;
    QTest::newRow("args not a list: refused, id kept")
        << QByteArray(R"({"id":12345678901234567890,"args":"show"})")
        << QByteArray(R"({"id":12345678901234567890,"error":)") << 2
        << QStringLiteral("\"args\" is a string, not an array");
    QTest::newRow("NUL in an argument refused")
        << QByteArray(R"({"id":1,"args":["set","0","--hostname","plotter\u0000-evil"]})")
        << QByteArray(R"({"id":1,"error":)") << 2
        << QStringLiteral("argument 3 holds a NUL character, which no command line can carry");
    QTest::newRow("import from standard input refused")
        << QByteArray(R"({"id":2,"args":["import","-"]})") << QByteArray(R"({"id":2,"error":)")
        << 2
        << QStringLiteral("import - reads standard input, which carries the session's "
                          "requests; give a file");
    QTest::newRow("follow refused") << QByteArray(R"({"id":3,"args":["journal","--follow"]})")
                                    << QByteArray(R"({"id":3,"error":)") << 2
                                    << QStringLiteral("--follow runs as a process of its own");
}

void tst_CtlSession::values()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, start);
    QFETCH(int, status);
    QFETCH(QString, message);

    // No simulator in this TMPDIR.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcess session;
    session.setProcessEnvironment(withTmpdir(dir.path()));
    session.start(QStringLiteral(FAUXPRINT_CTL), { "session" });
    QVERIFY(session.waitForStarted());
    session.write(request + '\n');
    // End of input is what lets the session finish; with the channel left open, the wait below
    // would run into its timeout.
    session.closeWriteChannel();
    QVERIFY(session.waitForFinished(60000));
    // A refused request does not fail the session: status 2 is inside the answer, while the
    // process itself exits with 0.
    QCOMPARE(session.exitCode(), 0);
    const QByteArray answer = session.readAllStandardOutput();
    // Compared as bytes before any parsing, since QJsonDocument could hide a change in how the id
    // is spelled.
    QVERIFY2(answer.startsWith(start), answer.constData());
    QCOMPARE(answer.count('\n'), 1);
    const QJsonObject error = QJsonDocument::fromJson(answer).object()["error"].toObject();
    // An answer without an error object gives 0 here, which differs from the 2 that the rows
    // expect, so a missing error fails too.
    QCOMPARE(error["status"].toInt(), status);
    QVERIFY2(error["message"].toString().startsWith(message),
             qPrintable(error["message"].toString()));
}

void tst_CtlSession::malformed_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QJsonValue>("id");   // undefined: the answer has none
    QTest::addColumn<QString>("message");

    const QString shape = QStringLiteral("a request is {\"id\": ..., \"args\": [\"command\", "
                                         "...]} on one line");
    // Must be Undefined explicitly: a default QJsonValue is null, which the last row uses for an
    // id that was really sent as null.
    const QJsonValue none(QJsonValue::Undefined);
    QTest::newRow("not JSON") << QByteArray("show 0") << none
                              << "the request is not JSON (illegal value at byte 1); " + shape;
    // The line is 25 bytes long, so the reported position is its end. It does hold "id": 1, but a
    // line that does not parse gets an answer without an id.
    QTest::newRow("cut short") << QByteArray(R"({"id": 1, "args": ["show")") << none
                               << "the request is not JSON (unterminated string at byte 25); "
                                      + shape;
    QTest::newRow("an array") << QByteArray(R"(["show", "0"])") << none
                              << "the request is a JSON array, not an object; " + shape;
    QTest::newRow("no args") << QByteArray(R"({"id": 2})") << QJsonValue(2)
                             << "the request has no \"args\"; " + shape;
    QTest::newRow("args a string")
        << QByteArray(R"({"id": "a", "args": "show 0"})") << QJsonValue("a")
        << QStringLiteral("\"args\" is a string, not an array of the command line's words: "
                          "[\"show\", \"0\"]");
    QTest::newRow("args empty") << QByteArray(R"({"args": []})") << none
                                << QStringLiteral("\"args\" is empty: it starts with the "
                                                  "command, [\"status\"]");
    // Words are counted from 0, so the number is args[1], and the hint shows the same value as the
    // string it would have to be.
    QTest::newRow("a number in args")
        << QByteArray(R"({"id": [3], "args": ["show", 0]})") << QJsonValue(QJsonArray{ 3 })
        << QStringLiteral("args[1] is a number, not a string: every word is a string, as on a "
                          "command line (\"0\")");
    // A null has no spelling to suggest as a word, so the hint shows "..." instead. The id is
    // null, and the answer must still carry it.
    QTest::newRow("null in args")
        << QByteArray(R"({"id": null, "args": [null]})") << QJsonValue()
        << QStringLiteral("args[0] is a null, not a string: every word is a string, as on a "
                          "command line (\"...\")");
}

// Each kind of line that is no request gets its own message, with the id
// when the request gave one and none otherwise, and the session goes on.
void tst_CtlSession::malformed()
{
    QFETCH(QByteArray, line);
    QFETCH(QJsonValue, id);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcess session;
    session.setProcessEnvironment(withTmpdir(dir.path()));
    session.start(QStringLiteral(FAUXPRINT_CTL), { "session" });
    QVERIFY(session.waitForStarted());
    // The second line is a well-formed request with a slot out of range, so its answer shows that
    // the session read on after the bad line.
    session.write(line + "\n" + R"({"args": ["show", "1000"]})" "\n");
    session.closeWriteChannel();
    QVERIFY(session.waitForFinished(60000));
    QCOMPARE(session.exitCode(), 0);
    // Trimming drops the last newline, which would otherwise add an empty third element to the
    // split.
    const QList<QByteArray> answers = session.readAllStandardOutput().trimmed().split('\n');
    QCOMPARE(answers.size(), 2);
    const QJsonObject answer = QJsonDocument::fromJson(answers[0]).object();
    // The whole message is compared here, unlike in values(), where its start is enough.
    QCOMPARE(answer["error"]["message"].toString(), message);
    QCOMPARE(answer["error"]["status"].toInt(), 2);
    QCOMPARE(answer["error"]["code"].toString(), QStringLiteral("FAUXPRINT_USAGE"));
    // Presence is checked apart from the value, so that an id of null and no id at all stay
    // distinct.
    QCOMPARE(answer.contains("id"), !id.isUndefined());
    // Reading a missing key from a const object gives Undefined, so this also holds for the rows
    // without an id.
    QCOMPARE(answer["id"], id);
    // The next request is answered, without an id as it has none.
    const QJsonObject next = QJsonDocument::fromJson(answers[1]).object();
    QVERIFY2(!next.contains("id") && next["error"]["message"].toString().contains("1000"),
             answers[1].constData());
}

QTEST_GUILESS_MAIN(tst_CtlSession)
#include "tst_ctl_session.moc"
