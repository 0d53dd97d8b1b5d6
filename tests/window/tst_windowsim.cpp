// The control window beside a running simulator (simhost): a slot's
// fault goes with the printer that the window deletes or replaces, and delay
// fields changed in the window end the update thread's long sleep.
#include "simscenario.h"

#include "mainwindow.h"

#include <QtCore/QJsonArray>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>

#include <memory>

class tst_WindowSim : public QObject
{
    Q_OBJECT
private slots:
    void faultGoesWithItsPrinter_data();
    void faultGoesWithItsPrinter();
    void delayFieldsEndTheSleep();

private:
    // The window on the simulator's segments.
    std::unique_ptr<MainWindow> openWindow(Scenario &sim)
    {
        if (!sim.dir.useAsTempDir())
            return nullptr;
        return std::make_unique<MainWindow>();
    }
    static void enter(MainWindow &window, const char *field, const QString &text)
    {
        auto *edit = window.findChild<QLineEdit *>(QLatin1String(field));
        edit->setText(text);
        QTest::keyClick(edit, Qt::Key_Return);
    }
};

void tst_WindowSim::faultGoesWithItsPrinter_data()
{
    QTest::addColumn<bool>("deleteFirst");
    QTest::addColumn<QString>("reason");
    QTest::newRow("Delete, then Change in the freed slot") << true << "deleted";
    QTest::newRow("Change to another host name") << false << "replaced";
}

void tst_WindowSim::faultGoesWithItsPrinter()
{
    QFETCH(bool, deleteFirst);
    QFETCH(QString, reason);
    Scenario sim({ "FAUXPRINT_CLOCK=manual" });
    QVERIFY(sim.started());
    QCOMPARE(sim.ctl({ "fault", "1", "drop" }).status, 0);
    const auto window = openWindow(sim);
    QVERIFY(window);
    auto *table = window->findChild<QTableWidget *>(QStringLiteral("printersTableWidget"));
    table->clearSelection();
    table->selectRow(1);
    if (deleteFirst) {
        window->findChild<QPushButton *>(QStringLiteral("pushButton_delete"))->click();
        QCOMPARE(QJsonDocument::fromJson(sim.ctl({ "faults", "--json" }).out).array().size(), 0);
    }
    window->findChild<QLineEdit *>(QStringLiteral("lineEdit_HostName"))->setText("new-b2");
    window->findChild<QLineEdit *>(QStringLiteral("lineEdit_IP"))->setText("192.168.10.99");
    window->findChild<QPushButton *>(QStringLiteral("modifyPushButton"))->click();
    QCOMPARE(QJsonDocument::fromJson(sim.ctl({ "faults", "--json" }).out).array().size(), 0);

    sim.send("info 192.168.10.99|new-b2|Orv Plotter B2");
    QTRY_COMPARE_WITH_TIMEOUT(sim.counter("requestsWaiting"), 1, 30000);
    QVERIFY(sim.settled());
    const QJsonArray cleared =
        QJsonDocument::fromJson(sim.ctl({ "journal", "--json", "--kind", "fault-cleared" }).out)
            .array();
    QCOMPARE(cleared.size(), 1);
    QCOMPARE(cleared[0][QStringLiteral("slot")].toInt(), 1);
    QCOMPARE(cleared[0][QStringLiteral("reason")].toString(), reason);
    const QJsonArray answers =
        QJsonDocument::fromJson(sim.ctl({ "journal", "--json", "--kind", "information" }).out)
            .array();
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers[0][QStringLiteral("status")].toString(), QStringLiteral("OK"));
}

// With hour-long delays, shorter ones typed into the window bring the next
// cycle within seconds; without the wake-up it would come after the hour.
void tst_WindowSim::delayFieldsEndTheSleep()
{
    Scenario sim;
    QVERIFY(sim.started());
    QCOMPARE(sim.ctl({ "delays", "3600", "3600" }).status, 0);
    QCOMPARE(sim.ctl({ "cycle", "--wait" }).status, 0);
    const auto window = openWindow(sim);
    QVERIFY(window);
    // The fields' texts are compared: the maximum first, against an empty
    // minimum.
    enter(*window, "lineEdit_maxSeconds", QStringLiteral("2"));
    enter(*window, "lineEdit_minSeconds", QStringLiteral("1"));
    const Run idle = sim.ctl({ "wait", "idle", "--timeout", "30000" });
    QCOMPARE(idle.err, QByteArray());
    QCOMPARE(idle.status, 0);
}

QTEST_MAIN(tst_WindowSim)
#include "tst_windowsim.moc"
