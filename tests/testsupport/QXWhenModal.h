#pragma once
// WhenModal: a test helper that acts on a modal dialog once exec() has shown it
// (the dialog's own event loop runs, so the test cannot act after the call).
// Fails the test and rejects whatever is modal when none shows within waitMs.
// UI thread.

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace qxtest {

// Runs `act` on the modal dialog of type T once exec() has shown it.
template <class T> void WhenModal(std::function<void(T*)> act, int waitMs = 10000) {
    auto* timer = new QTimer();
    auto* clock = new QElapsedTimer();
    clock->start();
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, clock, act, waitMs] {
        T* dlg = qobject_cast<T*>(QApplication::activeModalWidget());
        bool timedOut = clock->elapsed() > waitMs;
        if (!(dlg && dlg->isVisible()) && !timedOut)
            return;
        timer->stop();
        timer->deleteLater();
        delete clock;
        if (timedOut) {
            ADD_FAILURE() << "no modal dialog appeared";
            if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                modal->reject();
            return;
        }
        act(dlg);
    });
    timer->start();
}

} // namespace qxtest
