#pragma once
// The session window's posted events. CQXSessionEvent is WM_SESSION_EVENT (codes
// below); CQXSFTPRecvEvent carries a copy of one engine event from the thread that
// delivered it to the window's thread. Created on any thread, handled on the
// window's thread.

#include <QEvent>

#include <cstdint>
#include <string>

enum QXSessionEventCode {
    EVT_CONNECTED = 0,      // lParam 0 connected, 1 login failed
    EVT_REMOTE_RELOAD = 1,  // lParam 0 first load, 1 refresh
    EVT_UPLOAD_READY = 2,   // low word 1, high word foreground flag
    EVT_DOWNLOAD_READY = 3, // as EVT_UPLOAD_READY
    EVT_LOCAL_REFRESH = 4,  // lParam 0
    EVT_CONNECT_FAILED = 5, // lParam 0
};

class CQXSessionEvent : public QEvent {
public:
    static const QEvent::Type WM_SESSION_EVENT = static_cast<QEvent::Type>(QEvent::User + 1005);

    CQXSessionEvent(int wParam, long lParam)
        : QEvent(WM_SESSION_EVENT), m_wParam(wParam), m_lParam(lParam) {}

    int m_wParam;
    long m_lParam;
};

class CQXSFTPRecvEvent : public QEvent {
public:
    static const QEvent::Type WM_SFTP_RECV = static_cast<QEvent::Type>(QEvent::User + 1007);

    CQXSFTPRecvEvent(uint8_t status, uint8_t command, uint8_t workEvent, const char* json,
                     unsigned connection = 0)
        : QEvent(WM_SFTP_RECV), m_status(status), m_command(command), m_workEvent(workEvent),
          m_json(json ? json : ""), m_connection(connection) {}

    uint8_t m_status;
    uint8_t m_command;
    uint8_t m_workEvent;
    std::string m_json;
    unsigned m_connection; // the window's connection number when the event was made
};
