#pragma once
// CQXSFTPClientApp: start-up of the program. It lets only one launcher run (a
// later start raises the running one and ends), starts the network layer, runs
// the launcher until it closes and stops the network again. UI thread only.

#include "CQXSingleInstance.h"

#include <QPointer>

class CQXSFTPClientDlg;

class CQXSFTPClientApp {
public:
    CQXSFTPClientApp() = default;
    virtual ~CQXSFTPClientApp() = default;

    // Needs a QApplication. Returns the process exit code.
    int InitInstance();
    // true when no other launcher runs (this one then answers later starts).
    bool CheckPrevInstance();
    CQXSingleInstance& GetSingleInstance() { return m_instance; }

private:
    CQXSingleInstance m_instance;
};
