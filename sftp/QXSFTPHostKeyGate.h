#pragma once
// QXSFTPHostKeyGate: decides, after the SSH handshake and before any authentication,
// whether a session may go on talking to the server whose host key it has received.
// The key is checked against the user's ~/.ssh/known_hosts and the program's own
// known_hosts (in its "user" folder) with QXSFTPKnownHosts. A known key passes. An
// unknown key is reported as event 15 status 0 and the gate waits for the window's
// answer (Answer); a changed key is reported as event 15 status 1 and never passes.
//
// Pass runs on the session's connect worker and may wait there; Answer and Abort come
// from any other thread (Answer from the user-interface thread through the client,
// Abort from the session's teardown). One gate per session; a gate is used for one
// connect.

#include "QXSFTPAnswerWait.h"
#include "QXSFTPDelegate.h"
#include "QXSFTPTimedLock.h"

#include <libssh2.h>

#include <functional>
#include <string>

class QXSFTPHostKeyGate {
public:
    // Sends the event 15 document with its status (0 unknown, 1 changed).
    using Report = std::function<void(uint8_t status, const char* json)>;
    // True when the wait must end: the session is stopping or its link broke.
    using Stopped = std::function<bool()>;

    // The host and port the user asked for, as they are looked up in known_hosts.
    void SetTarget(const QXString& host, int port);
    // Checks the key of `ssh` (its handshake done; `sshLock` guards calls into it)
    // and, for an unknown key, waits for the answer. True when the connection may go
    // on; false for a changed key, a refused or unanswered key, or a check that failed.
    bool Pass(LIBSSH2_SESSION* ssh, QXSFTPTimedLock& sshLock, const Report& report,
              const Stopped& stopped);
    // The window's answer to the pending question; ignored when none is pending.
    void Answer(QXSFTPHostKeyAnswer answer);
    // Ends a wait at once, as Cancel.
    void Abort();

    // The program's own known_hosts file (its folder is created).
    static std::string OwnFilePath();
    // Removes every entry of host and port from the program's own file. False when
    // the file could not be read or written.
    static bool Forget(const QXString& host, int port);

private:
    std::string m_host;
    int m_port = 22;
    QXSFTPAnswerWait<QXSFTPHostKeyAnswer> m_wait;
};
