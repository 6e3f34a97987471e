#pragma once
// The interfaces through which the SFTP engine reports, and the codes of its events.
//
// IQXSFTPDelegate is implemented by a session window. onSFTPRecvData is called on
// the thread that produced the event: a worker thread of the session's pool for work
// items, the calling thread for connect, login and the synchronous operations. The
// JSON text is only valid during the call: copy it. Do not call QXSFTPClient from
// inside onSFTPRecvData (a worker would wait for the client's lock while Disconnect,
// holding it, waits for that worker).

#include "QXString.h"

#include <cstdint>

// Command codes ("cmd").
enum QXSFTPCommand : uint8_t {
    QXSFTP_CMD_CONNECT = 0,
    QXSFTP_CMD_LOGIN = 1,
    QXSFTP_CMD_READDIR = 2,
    QXSFTP_CMD_UPLOAD = 3,
    QXSFTP_CMD_DOWNLOAD = 4,
    QXSFTP_CMD_RENAME = 6,
    QXSFTP_CMD_DELETEFILE = 7,
    QXSFTP_CMD_REMOTECOPY = 8,
    QXSFTP_CMD_MAKEDIR = 10,
    QXSFTP_CMD_DELETEDIR = 11,
};

// Work events ("workevt"); 255 for everything that does not come from a work item.
enum QXSFTPWorkEvent : uint8_t {
    QXSFTP_EVT_START = 0,
    QXSFTP_EVT_PROCESS = 1,
    QXSFTP_EVT_END = 2,
    QXSFTP_EVT_NONE = 255,
};

// Status values ("status").
enum QXSFTPStatus : uint8_t {
    QXSFTP_STATUS_SUCCESS = 0,
    QXSFTP_STATUS_FAILED = 1,
    QXSFTP_STATUS_UPLOAD_PROGRESS = 5,
    QXSFTP_STATUS_DOWNLOAD_PROGRESS = 6,
    QXSFTP_STATUS_COPY_PROGRESS = 7,
};

// Connection events: command 0 and 1, work event 255, empty JSON.
enum QXSFTPConnectStatus : uint8_t {
    QXSFTP_CONNECT_OK = 0,
    QXSFTP_CONNECT_SOCKET_FAILED = 1,
    QXSFTP_CONNECT_SESSION_FAILED = 2,
    QXSFTP_CONNECT_HANDSHAKE_FAILED = 3,
};
enum QXSFTPLoginStatus : uint8_t {
    QXSFTP_LOGIN_OK = 0,
    QXSFTP_LOGIN_AUTH_FAILED = 1,
    QXSFTP_LOGIN_NOT_CONNECTED = 2,
    QXSFTP_LOGIN_SFTP_FAILED = 4,
};

class IQXSFTPDelegate {
public:
    // reserved and recvLen are always 0.
    virtual void onSFTPRecvData(uint8_t status, uint8_t command, uint8_t workEvent,
                                const char* json, int reserved, int recvLen) = 0;

protected:
    // The engine never deletes its delegate.
    ~IQXSFTPDelegate() = default;
};

// Implemented by QXSFTPClient; called by its sessions on the caller's thread.
class IQXSFTPSessionDelegate {
public:
    virtual void onSFTPSessionEvent(QXString sessionID, uint8_t code1, uint8_t code2,
                                    const char* json) = 0;
    virtual ~IQXSFTPSessionDelegate() = default;
};

// Implemented by QXSFTPSession; called by its work items on worker threads.
class IQXSFTPWorkItemDelegate {
public:
    virtual void onWorkItemEvent(const QXString& itemID, uint8_t workEvent, bool failed,
                                 const char* json) = 0;
    virtual ~IQXSFTPWorkItemDelegate() = default;
};
