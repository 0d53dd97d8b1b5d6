// panel-screenshot: renders the control window with the printers of a running
// simulator and one row selected, and saves the picture; with --harness, the
// harness pane beside it. A tool for the
// documentation, not installed; scripts/panel-screenshot.sh starts a
// simulator on the example printers and runs it offscreen.
#include "mainwindow.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTableWidget>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList arguments = QApplication::arguments();
    bool isNumber = false;
    const int row = arguments.value(2).toInt(&isNumber);
    const bool harness = arguments.size() == 4 && arguments.at(3) == QLatin1String("--harness");
    if ((arguments.size() != 3 && !harness) || !isNumber) {
        std::fputs("Usage: panel-screenshot FILE.png SLOT [--harness]\n", stderr);
        return 2;
    }

    // The offscreen platform's default font is larger than a desktop's.
    QFont font = QApplication::font();
    font.setPointSize(9);
    QApplication::setFont(font);

    MainWindow window;
    if (harness) {
        window.showHarness();
        window.resize(1700, 640);
        window.resizeDocks({ window.findChild<QDockWidget *>(QStringLiteral("harnessPane")) },
                           { 760 }, Qt::Horizontal);
    }
    window.show();
    QApplication::setActiveWindow(&window);   // the selection in its active colours
    auto *table = window.findChild<QTableWidget *>(QStringLiteral("printersTableWidget"));
    table->setFocus();
    table->selectRow(row);
    QApplication::processEvents();

    const QString status = window.statusBar()->currentMessage();
    if (status != QLatin1String("Discovery simulator found")) {
        std::fprintf(stderr, "panel-screenshot: %s\n", qPrintable(status));
        return 1;
    }
    if (!window.grab().save(arguments.at(1))) {
        std::fprintf(stderr, "panel-screenshot: cannot write %s\n", qPrintable(arguments.at(1)));
        return 1;
    }
    return 0;
}
