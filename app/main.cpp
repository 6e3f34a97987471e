#include "CQXSFTPClientApp.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QXSFTP"));
    // Ties the windows to the menu entry (and its icon) on the desktop.
    QGuiApplication::setDesktopFileName(QStringLiteral("qxsftp"));
    // The launcher ends the program, not the last session window.
    QApplication::setQuitOnLastWindowClosed(false);
    CQXSFTPClientApp theApp;
    return theApp.InitInstance();
}
