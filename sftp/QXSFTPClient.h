#pragma once
// QXSFTPClient: the single entry point of the SFTP engine. Keeps every open connection
// (QXSFTPSession) in a registry keyed by the caller's session ID, owns libssh2's
// global initialisation and forwards each request to its session. Every operation is
// made by the user-interface thread and returns at once: the registry lock is held only
// to look a session up and queue work, never across a network wait. An unknown session
// ID does nothing (empty item ID or false, no event). Results come back through the
// IQXSFTPDelegate given to Connect, from the session's worker threads.

#include "QXContainers.h"
#include "QXSFTPAuth.h"
#include "QXSFTPDelegate.h"
#include "QXString.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

class QXSFTPSession;

class QXSFTPClient : public IQXSFTPSessionDelegate {
public:
    static QXSFTPClient* GetInstance();
    ~QXSFTPClient() override;
    QXSFTPClient(const QXSFTPClient&) = delete;
    QXSFTPClient& operator=(const QXSFTPClient&) = delete;

    // Registers the session and queues the TCP connect and SSH handshake; the outcome
    // comes as event 0/x from a worker. False for an empty host, or when the ID is
    // registered and its connection is still in use (connecting, connected or logged
    // in). An ID whose connect failed or whose link broke is replaced. The stall limit
    // is read here: env.ini [SFTP] STALLTIMEOUT in seconds, else 20 s; and the number
    // of connections that carry the session's transfers: [SFTP] TRANSFERCONNECTIONS,
    // else 8 (1: the session's one connection carries everything).
    bool Connect(const QXString& sessionID, const QXString& host, int port,
                 IQXSFTPDelegate* delegate);
    // Forgets the session at once: no event for it reaches its delegate after this
    // returns (a callback in progress is waited for), and the ID can be connected
    // again right away. The teardown (items stopped, workers joined, connection
    // released) runs on a background thread.
    void Disconnect(const QXString& sessionID);
    // Queues the login (after a queued Connect); events 1/x. 1/2 when the connection is
    // gone (never made, closed by the server, broken): reconnect, then log in again.
    void Login(const QXString& sessionID, const QXString& userID, const QXString& password);
    // The same with the session's login method (QXSFTPAuth): the login may ask the
    // window a question (events 16 and 17), answered with AnswerAuth; 1/3 says why a
    // method could not be used.
    void Login(const QXString& sessionID, const QXString& userID, const QXString& password,
               const QXSFTPAuthOptions& options);

    QXString ReadDir(const QXString& sessionID, const QXString& path, bool recursive,
                     bool showHidden);
    QXString Upload(const QXString& sessionID, const QXString& localPath,
                    const QXString& remotePath);
    QXString Download(const QXString& sessionID, const QXString& localPath,
                      const QXString& remotePath);
    QXString DeleteDir(const QXString& sessionID, const QXString& path);
    // Copies a remote file to another remote path (command 8).
    QXString RemoteCopy(const QXString& sessionID, const QXString& sourcePath,
                        const QXString& targetPath);

    // Stops one queued or running work item of the session (its events end with the
    // cancel failure, within a second even on a silent server). False when the
    // session or the item is unknown.
    bool Cancel(const QXString& sessionID, const QXString& itemID);

    // Work items (Start, one Process, End); the item ID, "" when refused (then a
    // session event of the command says why). See QXSFTPDelegate.h for the codes.
    QXString PathExists(const QXString& sessionID, const QXString& path); // command 12
    QXString Rename(const QXString& sessionID, const QXString& oldPath,
                    const QXString& newPath);                             // command 6
    QXString DeleteFile(const QXString& sessionID, const QXString& path); // command 7
    QXString MakeDir(const QXString& sessionID, const QXString& path);    // command 10
    QXString MakeDirs(const QXString& sessionID, const QXString& path);   // command 13

    // Answers the host key question of the session's connect (event 15 status 0):
    // Cancel ends the connect with 0/5, ConnectOnce goes on, TrustAndRemember also
    // writes the key to the program's known_hosts. False for an unknown session.
    bool AnswerHostKey(const QXString& sessionID, QXSFTPHostKeyAnswer answer);
    // Answers the login's question (event 16: the passphrase; event 17: one answer per
    // prompt); `ok` false cancels the login (1/3, errcode -4). False for an unknown session.
    bool AnswerAuth(const QXString& sessionID, bool ok, const std::vector<QXString>& answers);
    // Removes the host's keys from the program's own known_hosts (never from
    // ~/.ssh/known_hosts), so that the next connect asks again. False when the file
    // could not be read or written. Any thread.
    static bool ForgetHostKey(const QXString& host, int port);
    // SHA-1 of the server's host key (20 bytes); false for an unknown or unconnected session.
    bool GetHostKeyHash(const QXString& sessionID, std::vector<uint8_t>& hash);
    // The server's real path of "." (found at login, no network call); "" when unknown.
    QXString GetHomePath(const QXString& sessionID);

    // Disconnects every session and waits (at most timeoutMs) for all teardowns to
    // finish. Called at process exit; the program may call it earlier.
    void Shutdown(int timeoutMs);

    // The number of connections that carry a session's transfers (env.ini [SFTP]
    // TRANSFERCONNECTIONS, else the default), as Connect reads it: so many files of a
    // batch can run at once. Any thread.
    static int TransferConnections();

    void onSFTPSessionEvent(QXString sessionID, uint8_t code1, uint8_t code2,
                            const char* json) override;

private:
    QXSFTPClient();
    QXSFTPSession* Find(const QXString& sessionID) const;
    // Detaches the session from its delegate and tears it down in the background.
    void Retire(QXSFTPSession* session);
    static int StallLimitMs();

    QXMap<QXString, QXSFTPSession*> m_sessions;
    qxplat::CriticalSection m_lock;
    std::mutex m_teardownMutex;
    std::condition_variable m_teardownCond;
    int m_teardowns = 0; // background teardowns not yet finished
};
