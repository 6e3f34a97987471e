#include "CQXSFTPClientApp.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QXSFTP"));
    // The launcher ends the program, not the last session window.
    QApplication::setQuitOnLastWindowClosed(false);
    CQXSFTPClientApp theApp;
    return theApp.InitInstance();
}
