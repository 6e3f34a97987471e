#pragma once
// CQXSessionPlaceholderWnd: the stand-in session window until the real one is
// built. It holds the record, shows the session's title, and closes the way the
// real window does: it writes its state (paths, column width, position) and
// unregisters its key. Deletes itself when closed. UI thread only.

#include "QXSessionInfo.h"

#include <QWidget>

class CQXSessionPlaceholderWnd : public QWidget {
    Q_OBJECT
public:
    CQXSessionPlaceholderWnd(SessionInfo* info, const QXString& title);
    ~CQXSessionPlaceholderWnd() override;

    const SessionInfo* GetSessionInfo() const { return m_info; }
    Q_INVOKABLE void ConnectSession() {}
    // What the launcher's question before quitting sees (set by tests).
    bool HasRunningTransfers() const { return m_transfersRunning; }
    void SetRunningTransfers(bool running) { m_transfersRunning = running; }

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    SessionInfo* m_info;
    bool m_transfersRunning = false;
};
