#include "mainwindow.h"

#include <QtWidgets/QApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    // Answered before the application object exists, so without a display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("fauxprint-panel %s\n", FAUXPRINT_VERSION);
        return 0;
    }
    QApplication app(argc, argv);
    MainWindow window;
    window.show();
    return app.exec();
}
