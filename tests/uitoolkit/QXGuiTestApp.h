#pragma once
// The one QApplication of a GUI test program, created on first use on the
// offscreen platform (unless the environment names another).

#include <QApplication>

#include <cstdlib>

inline QApplication* QXGuiTestApp() {
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "uitoolkit_tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return app;
}
