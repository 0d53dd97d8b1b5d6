// The harness pane as a real X server draws it (run under xvfb-run by
// xvfb.sh): the pane's part of the screen is not blank. Offscreen rendering
// would pass without any window system drawing the pane.
#include "windowfixture.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtWidgets/QDockWidget>

#include <set>

class tst_HarnessXvfb : public QObject
{
    Q_OBJECT
private slots:
    void paneIsDrawn();
};

void tst_HarnessXvfb::paneIsDrawn()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server (xvfb-run)");
    SegmentDir dir;
    QVERIFY(dir.useAsTempDir());
    const auto table = exampleTable();
    Segment segment;
    QVERIFY(segment.create(*table));
    MainWindow window;
    window.showHarness();
    window.resize(1400, 640);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *pane = window.findChild<QDockWidget *>(QStringLiteral("harnessPane"));
    QVERIFY(pane && pane->isVisible());
    QTRY_VERIFY(!pane->findChild<QWidget *>(QStringLiteral("clockLabel"))->isHidden());
    QTest::qWait(200);   // the X server's drawing, which Qt does not report

    // What the screen shows, read back from the X server, not from Qt.
    const QRect area(pane->mapToGlobal(QPoint(0, 0)), pane->size());
    const QImage shot = QGuiApplication::primaryScreen()
                            ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                            .toImage();
    QVERIFY(!shot.isNull());
    std::set<QRgb> colours;
    int differing = 0;
    const QRgb background = shot.pixel(shot.width() - 2, shot.height() / 2);
    for (int y = 0; y < shot.height(); y += 2) {
        for (int x = 0; x < shot.width(); x += 2) {
            const QRgb pixel = shot.pixel(x, y);
            colours.insert(pixel);
            differing += pixel != background;
        }
    }
    // Text, frames and buttons: many shades, and far from one colour.
    QVERIFY2(colours.size() > 8, qPrintable(QString::number(colours.size())));
    QVERIFY2(differing > shot.width() * shot.height() / 4 / 50,
             qPrintable(QString::number(differing)));
}

QTEST_MAIN(tst_HarnessXvfb)
#include "tst_harnessxvfb.moc"
