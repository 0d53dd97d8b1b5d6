#include "mainwindow.h"

#include "ownfile.h"

#include <QtCore/QFileInfo>
#include <QtCore/QSettings>
#include <QtWidgets/QApplication>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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

// Why the settings file at path is not the user's own to read and replace
// (a link, another user's, in a directory others can change), or an empty
// text. Missing is fine: Qt makes the directory and the file.
QString settingsRefusal(const QString &path)
{
    const QByteArray directory = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? QString()
                               : QStringLiteral("its directory: %1").arg(qt_error_string(errno));
    QString refusal = directoryRefusal(fd);
    struct stat status;
    if (refusal.isEmpty() && ::fstatat(fd, QFile::encodeName(QFileInfo(path).fileName()),
                                       &status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(status.st_mode))
            refusal = QStringLiteral("it is not a regular file");
        else if (status.st_uid != ::geteuid() || status.st_nlink != 1)
            refusal = QStringLiteral("it is not this user's own file");
    }
    ::close(fd);
    return refusal;
}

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
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("fauxprint"),
                       QStringLiteral("fauxprint-panel"));
    // The layout is only remembered in a file of the user's own.
    const QString refusal = settingsRefusal(settings.fileName());
    if (refusal.isEmpty())
        window.restoreLayout(&settings);
    else
        std::fprintf(stderr, "fauxprint-panel: the window's layout is not kept in %s: %s\n",
                     qPrintable(settings.fileName()), qPrintable(refusal));
    if (QApplication::arguments().contains(QStringLiteral("--harness")))
        window.showHarness();
    window.show();
    return app.exec();
}
