/*
 * Runs nm and readelf on the built library and checks what it exports and which soname it carries.
 * QtTest calls initTestCase first, which fills the symbol list that the function and nothingElse
 * tests then only read. One of them checks that each expected function is present, the other that
 * nothing else is. The soname test is independent of the list.
 */
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtTest/QtTest>

class tst_Exports : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void function_data();
    void function();
    void nothingElse();
    void soname();

private:
    QStringList symbols;
};

void tst_Exports::initTestCase()
{
    QProcess nm;
    nm.start(QStringLiteral("nm"), {"-D", "--defined-only", QStringLiteral(LIBRARY_FILE)});
    QVERIFY(nm.waitForFinished(30000));
    QCOMPARE(nm.exitCode(), 0);
    // A line of nm output ends with the symbol name, after address and type letter, so the last
    // space-separated section is the name.
    for (const QString &line : QString::fromUtf8(nm.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        symbols << line.section(' ', -1);
    QVERIFY(!symbols.isEmpty());
}

void tst_Exports::function_data()
{
    QTest::addColumn<QString>("name");
    for (const char *name : {"OrvDiscoveryInit", "OrvDiscoverySubscribe", "OrvPrinterInformationSubscribe",
                             "OrvPrinterLogFileSubscribe", "OrvDiscoveryGetPrinterInformation",
                             "OrvDiscoveryGetPrinterLogFile", "OrvDiscoveryDeleteBuffer",
                             "OrvDiscoveryTerminate"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void tst_Exports::function()
{
    QFETCH(QString, name);
    QVERIFY2(symbols.contains(name), qPrintable(name));
}

// The eight functions, and members, vtables and type information of the two
// exported classes.
void tst_Exports::nothingElse()
{
    // The mangled alternatives follow the Itanium C++ ABI: N and NK open nested names of members
    // and const members, TV is a vtable, TI and TS are type information and its name. The numbers
    // 13 and 18 are the lengths of the class names and must change with them.
    const QRegularExpression allowed(QStringLiteral(
        "^(Orv[A-Za-z]+|_Z(N|NK|TV|TI|TS)(13DiscoveryData|18PrinterInformation).*)$"));
    QStringList others;
    for (const QString &symbol : qAsConst(symbols)) {
        if (!allowed.match(symbol).hasMatch())
            others << symbol;
    }
    QCOMPARE(others, QStringList());
    // The pattern above lets through any name of letters after Orv, so only this count catches a
    // ninth function.
    QCOMPARE(symbols.filter(QRegularExpression(QStringLiteral("^Orv"))).size(), 8);
    QVERIFY(symbols.contains(QStringLiteral("_ZN18PrinterInformation16staticMetaObjectE")));
}

void tst_Exports::soname()
{
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"), {"-d", QStringLiteral(LIBRARY_FILE)});
    QVERIFY(readelf.waitForFinished(30000));
    QVERIFY(readelf.readAllStandardOutput().contains("Library soname: [libfauxprint.so.1]"));
}

QTEST_APPLESS_MAIN(tst_Exports)
#include "tst_exports.moc"
