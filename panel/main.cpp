#include "mainwindow.h"

#include <QtCore/QSettings>
#include <QtWidgets/QApplication>

#include <cstdio>
#include <cstring>

namespace {

// The manual page is made from this text (man/helpdoc.sh): a section is a
// line ending in ':' followed by lines of "  term  description".
const char helpText[] =
    "Usage: fauxprint-panel [--help | --version | --harness] [Qt options]\n"
    "The control window of the printer discovery simulator. It lists the printers of\n"
    "a running simulator, creates, changes, deletes and announces them again, sets\n"
    "the delays between update cycles, and shows by itself what other tools or the\n"
    "simulator change. F5 refreshes at once. The status bar tells whether a simulator\n"
    "shares the segment. The fields of the selected printer follow changes made\n"
    "elsewhere until you edit them; edited fields stay, and those that changed\n"
    "elsewhere are marked until Change. A row whose printer has a fault shows it in\n"
    "its header; the row's context menu sets or clears the fault. The harness pane\n"
    "(F9) shows the simulator's journal as it grows and its clock, and runs cycles\n"
    "on demand. The window keeps its size and the pane between runs.\n"
    "\n"
    "Options:\n"
    "  -h, --help         Show this help.\n"
    "  --version          Print the version.\n"
    "  --harness          Show the harness pane.\n"
    "  -platform <name>   Qt's platform plugin, for instance offscreen; any other\n"
    "                     option of Qt applications works as well.\n"
    "\n"
    "Environment:\n"
    "  TMPDIR             Where the shared memory segments' key files live; the\n"
    "                     simulator must use the same.\n"
    "  QT_QPA_PLATFORM    The platform plugin when -platform is not given.\n"
    "  XDG_CONFIG_HOME    Where the window keeps its layout\n"
    "                     (fauxprint/fauxprint-panel.conf; default ~/.config).\n";

} // namespace

int main(int argc, char *argv[])
{
    // Answered before the application object exists, so without a display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("fauxprint-panel %s\n", FAUXPRINT_VERSION);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(helpText, stdout);
        return 0;
    }
    QApplication app(argc, argv);
    MainWindow window;
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("fauxprint"),
                       QStringLiteral("fauxprint-panel"));
    window.restoreLayout(&settings);
    if (QApplication::arguments().contains(QStringLiteral("--harness")))
        window.showHarness();
    window.show();
    return app.exec();
}
