#pragma once
// The session window's posted events. CQXSessionEvent is WM_SESSION_EVENT (codes
// below); CQXSFTPRecvEvent carries a copy of one engine event from the thread that
// delivered it to the window's thread. Created on any thread, handled on the
// window's thread.

#include <QEvent>

#include <cstdint>
#include <string>

enum QXSessionEventCode {
    EVT_CONNECTED = 0,      // lParam QXConnectedParam
    EVT_REMOTE_RELOAD = 1,  // lParam QXReloadParam
    EVT_UPLOAD_READY = 2,   // lParam QXReadyParam(foreground)
    EVT_DOWNLOAD_READY = 3, // as EVT_UPLOAD_READY
    EVT_LOCAL_REFRESH = 4,  // lParam EVT_PARAM_NONE
    EVT_CONNECT_FAILED = 5, // lParam EVT_PARAM_NONE
};

// lParam of the codes that carry nothing.
constexpr long EVT_PARAM_NONE = 0;

// lParam of EVT_CONNECTED.
enum QXConnectedParam : long {
    EVT_CONNECTED_OK = 0,           // the connection is made: log in
    EVT_CONNECTED_LOGIN_FAILED = 1, // the password was refused: ask again
};

// lParam of EVT_REMOTE_RELOAD.
enum QXReloadParam : long {
    EVT_RELOAD_FIRST = 0,   // the first load after login ("initpath")
    EVT_RELOAD_REFRESH = 1, // list the pane's folder again
};

// lParam of EVT_UPLOAD_READY and EVT_DOWNLOAD_READY: low word 1 (ready), high
// word the foreground flag of the batch (1 or 0).
constexpr long kReadyFlag = 1;
constexpr long QXReadyParam(bool foreground) {
    return kReadyFlag | (static_cast<long>(foreground ? 1 : 0) << 16);
}
constexpr bool QXReadyIsSet(long lParam) {
    return (lParam & 0xFFFF) == kReadyFlag;
}
constexpr bool QXReadyForeground(long lParam) {
    return ((lParam >> 16) & 0xFFFF) == 1;
}
static_assert(QXReadyParam(true) == 0x10001 && QXReadyParam(false) == 1,
              "the ready events keep their values");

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
