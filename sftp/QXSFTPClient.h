#pragma once
// QXSFTPClient: the single entry point of the SFTP engine. Keeps every open connection
// (QXSFTPSession) in a registry keyed by the caller's session ID, owns libssh2's
// global initialisation and forwards each request to its session. Every operation is
// made by the user-interface thread and holds the registry lock for its whole run; an
// unknown session ID does nothing (empty item ID or false, no event). Results come
// back through the IQXSFTPDelegate given to Connect, not through the client.

#include "QXContainers.h"
#include "QXSFTPDelegate.h"
#include "QXString.h"

#include <cstdint>
#include <vector>

class QXSFTPSession;

class QXSFTPClient : public IQXSFTPSessionDelegate {
public:
    static QXSFTPClient* GetInstance();
    ~QXSFTPClient() override;
    QXSFTPClient(const QXSFTPClient&) = delete;
    QXSFTPClient& operator=(const QXSFTPClient&) = delete;

    // True when the TCP connection was made (the handshake's outcome comes as event
    // 0/x), or when the session ID is already connected (nothing else happens).
    bool Connect(const QXString& sessionID, const QXString& host, int port,
                 IQXSFTPDelegate* delegate);
    // Stops the session's work (running items end, waits give up), joins its workers,
    // releases the connection and forgets the session. Returns within about two
    // seconds even when the server has stopped answering. No event follows it.
    void Disconnect(const QXString& sessionID);
    void Login(const QXString& sessionID, const QXString& userID, const QXString& password);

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
    // cancel failure). False when the session or the item is unknown.
    bool Cancel(const QXString& sessionID, const QXString& itemID);

    bool PathExists(const QXString& sessionID, const QXString& path);
    bool Rename(const QXString& sessionID, const QXString& oldPath, const QXString& newPath);
    bool DeleteFile(const QXString& sessionID, const QXString& path);
    bool MakeDir(const QXString& sessionID, const QXString& path);
    bool MakeDirs(const QXString& sessionID, const QXString& path);

    // SHA-1 of the server's host key (20 bytes); false for an unknown or unconnected session.
    bool GetHostKeyHash(const QXString& sessionID, std::vector<uint8_t>& hash);

    void onSFTPSessionEvent(QXString sessionID, uint8_t code1, uint8_t code2,
                            const char* json) override;

private:
    QXSFTPClient();
    QXSFTPSession* Find(const QXString& sessionID) const;

    QXMap<QXString, QXSFTPSession*> m_sessions;
    qxplat::CriticalSection m_lock;
};
