#pragma once
// The interfaces through which the SFTP engine reports, and the codes of its events.
//
// IQXSFTPDelegate is implemented by a session window. onSFTPRecvData is called on a
// worker thread of the session for connect, login and every work item. Only refusals
// (a request the session cannot take: session event, status 1) and the end of an item
// cancelled or cut off before it started may come on the thread that made the call.
// The JSON text is only valid during the call: copy it. Do not call QXSFTPClient from
// inside onSFTPRecvData (Disconnect waits for callbacks in progress). After Disconnect
// has returned, no callback for that session comes any more.
//
// Failure codes ("errcode") of the path test, rename, delete file, make folder and make
// folders items (status 1): the SFTP status the server gave (2 no such file or folder,
// 3 permission denied, 4 failure, 11 already exists, ...) or a negative libssh2 error,
// and for every item of a session:
//   -4 "SFTP Canceled by user!!"                  the item was cancelled;
//   -5 "Connection lost"                           the socket closed, EOF, send error;
//   -6 "No answer from the server for <n> s"       no progress for the stall limit.
// A session that lost its link (-5, -6) is broken: running and queued items end with
// that failure at once, new requests are refused with it (session event of their
// command), and the connection-state event (command 14, status 2, work event 255,
// {"errcode":"-5"|"-6","errmsg":...}) is sent once when the session had logged in.
// Reconnecting is Disconnect, then Connect and Login with the same session ID.
// Transfers may run on extra connections of the session (env.ini [SFTP]
// TRANSFERCONNECTIONS); their events are the session's, as above. When only such a
// connection loses its link, its items end with -5 or -6 as above, but the session is
// not broken (no connection-state event) and the next transfer gets a new connection.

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
    // Does a remote path exist: Process status 0 with "isdir" 0/1, or status 1.
    QXSFTP_CMD_PATHTEST = 12,
    // Make a remote folder and its missing ancestors.
    QXSFTP_CMD_MAKEDIRS = 13,
    // Connection-state event (work event 255), see QXSFTPConnState.
    QXSFTP_CMD_CONNSTATE = 14,
    // The server's host key is not the known one (work event 255), sent during the
    // connect, after the handshake and before any authentication. Status 0: the host
    // is unknown; the connect waits for QXSFTPClient::AnswerHostKey. Status 1: the key
    // differs from a known one; the connect then ends with 0/5. JSON: "host", "port"
    // (number), "keytype" ("ssh-ed25519"), "fingerprint" ("SHA256:..."), and for
    // status 1 "oldfingerprint", "file" and "line" (number, from 1) of the old key.
    QXSFTP_CMD_HOSTKEY = 15,
    // The login's key file is encrypted and no passphrase is known (work event 255,
    // status 0), sent during the login: it waits for QXSFTPClient::AnswerAuth with the
    // passphrase as the one answer. JSON: "keyfile" (the path) and "retry" (true when
    // the passphrase given before was wrong).
    QXSFTP_CMD_PASSPHRASE = 16,
    // The server's keyboard-interactive questions (work event 255, status 0), sent
    // during the login: it waits for QXSFTPClient::AnswerAuth with one answer per
    // prompt. JSON: "name", "instruction", "prompts" ([{"echo":true|false,"text":...}])
    // and "password" (true when the engine asks for the account's password itself,
    // "prompts" then holding one prompt).
    QXSFTP_CMD_AUTHPROMPT = 17,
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

// Connection events: command 0 and 1, work event 255, empty JSON (but 1/3). 0/3 also when the
// server accepts TCP but does not speak SSH within the stall limit. 1/1 only when the
// server refused the password; 1/2 when the connection is not there (never made,
// closed by the server, broken): reconnect and log in again. 1/3 when the login could
// not be made with the session's method for another reason than a refused password
// (no key file set, a key or the agent's keys refused, a server that accepts only
// keys, a question cancelled): its JSON is {"errcode","errmsg"} as a session event's,
// "errmsg" saying what to do; errcode -4 when the user cancelled a question.
enum QXSFTPConnectStatus : uint8_t {
    QXSFTP_CONNECT_OK = 0,
    QXSFTP_CONNECT_SOCKET_FAILED = 1,
    QXSFTP_CONNECT_SESSION_FAILED = 2,
    QXSFTP_CONNECT_HANDSHAKE_FAILED = 3,
    // The host key was refused (Cancel, a changed key, a failed check): trying again
    // gives the same answer, so nothing offers a retry.
    QXSFTP_CONNECT_HOSTKEY_REJECTED = 5,
};
// Status of the host key event (command 15).
enum QXSFTPHostKeyStatus : uint8_t {
    QXSFTP_HOSTKEY_UNKNOWN = 0,
    QXSFTP_HOSTKEY_CHANGED = 1,
};
// The answer to an unknown host key (QXSFTPClient::AnswerHostKey).
enum QXSFTPHostKeyAnswer : uint8_t {
    QXSFTP_HOSTKEY_CANCEL = 0,
    QXSFTP_HOSTKEY_CONNECT_ONCE = 1,
    QXSFTP_HOSTKEY_TRUST_AND_REMEMBER = 2,
};
enum QXSFTPLoginStatus : uint8_t {
    QXSFTP_LOGIN_OK = 0,
    QXSFTP_LOGIN_AUTH_FAILED = 1,
    QXSFTP_LOGIN_NOT_CONNECTED = 2,
    QXSFTP_LOGIN_METHOD_FAILED = 3,
    QXSFTP_LOGIN_SFTP_FAILED = 4,
};
// Status of the connection-state event (command 14).
enum QXSFTPConnState : uint8_t {
    QXSFTP_CONNSTATE_LOST = 2,
};
// Failure codes every item may end with (see above).
enum QXSFTPLinkError : int {
    QXSFTP_ERR_CANCELED = -4,
    QXSFTP_ERR_CONNECTION_LOST = -5,
    QXSFTP_ERR_STALLED = -6,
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

// Implemented by QXSFTPClient; called by its sessions.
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
