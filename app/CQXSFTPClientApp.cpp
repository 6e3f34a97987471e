/*
 * Starts the program at most once per user: it returns 0 at once when another launcher answered,
 * installs a message-box prompt unless one is set, starts the network layer, and runs the
 * launcher's event loop before stopping the network again.
 */
#include "CQXSFTPClientApp.h"

#include "CQXSFTPClientDlg.h"
#include "QXMessageBoxPrompt.h"
#include "QXPrompt.h"
#include "QXWinUtilFunc.h"

#include <QApplication>

bool CQXSFTPClientApp::CheckPrevInstance() {
    return m_instance.CheckPrevInstance();
}

int CQXSFTPClientApp::InitInstance() {
    if (!CheckPrevInstance())
        return 0;
    QXMessageBoxPrompt prompt;
    if (!QXGetPrompt())
        QXSetPrompt(&prompt);
    CommLibEnv network;
    if (network.StartNetwork() != 0) {
        QXGetPrompt()->ShowWarning(L"Windows networks are not available.!!", L"QXSFTP");
        // The prompt lives on this stack frame, so it is unset before returning, but only if it is
        // ours.
        if (QXGetPrompt() == &prompt)
            QXSetPrompt(nullptr);
        return 1;
    }
    {
        // Not modal to the whole program: the session windows stay usable.
        CQXSFTPClientDlg launcher;
        // Cleared after the loop, before the launcher's scope ends, so later starts never raise a
        // destroyed dialog.
        m_instance.SetMainWindow(&launcher);
        QObject::connect(&launcher, &QDialog::finished, qApp, &QCoreApplication::quit);
        launcher.show();
        QApplication::exec();
        m_instance.SetMainWindow(nullptr);
    }
    network.StopNetwork();
    if (QXGetPrompt() == &prompt)
        QXSetPrompt(nullptr);
    return 0;
}
