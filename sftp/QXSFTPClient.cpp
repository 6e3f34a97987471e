#include "QXSFTPClient.h"

#include "QXLogMng.h"
#include "QXSFTPSession.h"
#include "QXWinUtilFunc.h"

#include <libssh2.h>

QXSFTPClient* QXSFTPClient::GetInstance() {
    static QXSFTPClient* instance = new QXSFTPClient();
    return instance;
}

QXSFTPClient::QXSFTPClient() {
    libssh2_init(LIBSSH2_INIT_NO_CRYPTO);
}

QXSFTPClient::~QXSFTPClient() {
    {
        CQXAutoCriticalLock lock(&m_lock);
        for (auto& entry : m_sessions)
            delete entry.second;
        m_sessions.RemoveAll();
    }
    libssh2_exit();
}

QXSFTPSession* QXSFTPClient::Find(const QXString& sessionID) const {
    QXSFTPSession* session = nullptr;
    m_sessions.Lookup(sessionID, session);
    return session;
}

void QXSFTPClient::onSFTPSessionEvent(QXString sessionID, uint8_t code1, uint8_t code2,
                                      const char* json) {
    QXLogDebug(L"SFTPSession Event[%s, %c, %c, JsonParam=^%s^]", sessionID, code1, code2,
               json ? json : "");
}

bool QXSFTPClient::Connect(const QXString& sessionID, const QXString& host, int port,
                           IQXSFTPDelegate* delegate) {
    CQXAutoCriticalLock lock(&m_lock);
    if (m_sessions.Contains(sessionID))
        return true;
    auto* session = new QXSFTPSession(sessionID, this, delegate);
    m_sessions.SetAt(sessionID, session);
    if (!session->Connect(host, port)) {
        m_sessions.RemoveKey(sessionID);
        delete session;
        return false;
    }
    return true;
}

void QXSFTPClient::Disconnect(const QXString& sessionID) {
    CQXAutoCriticalLock lock(&m_lock);
    QXSFTPSession* session = Find(sessionID);
    if (!session)
        return;
    session->Shutdown();
    delete session;
    m_sessions.RemoveKey(sessionID);
}

void QXSFTPClient::Login(const QXString& sessionID, const QXString& userID,
                         const QXString& password) {
    CQXAutoCriticalLock lock(&m_lock);
    if (QXSFTPSession* session = Find(sessionID))
        session->Login(userID, password);
}

QXString QXSFTPClient::ReadDir(const QXString& sessionID, const QXString& path, bool recursive,
                               bool showHidden) {
    CQXAutoCriticalLock lock(&m_lock);
    QXSFTPSession* session = Find(sessionID);
    return session ? session->ReadDir(path, recursive, showHidden) : QXString(L"");
}

QXString QXSFTPClient::Upload(const QXString& sessionID, const QXString& localPath,
                              const QXString& remotePath) {
    CQXAutoCriticalLock lock(&m_lock);
    QXSFTPSession* session = Find(sessionID);
    return session ? session->Upload(localPath, remotePath) : QXString(L"");
}

QXString QXSFTPClient::Download(const QXString& sessionID, const QXString& localPath,
                                const QXString& remotePath) {
    CQXAutoCriticalLock lock(&m_lock);
    QXSFTPSession* session = Find(sessionID);
    return session ? session->Download(localPath, remotePath) : QXString(L"");
}

QXString QXSFTPClient::DeleteDir(const QXString& sessionID, const QXString& path) {
    CQXAutoCriticalLock lock(&m_lock);
    QXSFTPSession* session = Find(sessionID);
    return session ? session->DeleteDir(path) : QXString(L"");
}

QXString QXSFTPClient::RemoteCopy(const QXString& sessionID, const QXString& sourcePath,
                                  const QXString& targetPath) {
    CQXAutoCriticalLock lock(&m_lock);
    QXSFTPSession* session = Find(sessionID);
    return session ? session->RemoteCopy(sourcePath, targetPath) : QXString(L"");
}

bool QXSFTPClient::Cancel(const QXString& sessionID, const QXString& itemID) {
    CQXAutoCriticalLock lock(&m_lock);
    QXSFTPSession* session = Find(sessionID);
    return session && session->Cancel(itemID);
}

bool QXSFTPClient::PathExists(const QXString& sessionID, const QXString& path) {
    CQXAutoCriticalLock lock(&m_lock);
    QXSFTPSession* session = Find(sessionID);
    return session && session->PathExists(path);
}

bool QXSFTPClient::Rename(const QXString& sessionID, const QXString& oldPath,
                          const QXString& newPath) {
    CQXAutoCriticalLock lock(&m_lock);
    QXSFTPSession* session = Find(sessionID);
    return session && session->Rename(oldPath, newPath);
}

bool QXSFTPClient::DeleteFile(const QXString& sessionID, const QXString& path) {
    CQXAutoCriticalLock lock(&m_lock);
    QXSFTPSession* session = Find(sessionID);
    return session && session->DeleteFile(path);
}

bool QXSFTPClient::MakeDir(const QXString& sessionID, const QXString& path) {
    CQXAutoCriticalLock lock(&m_lock);
    QXSFTPSession* session = Find(sessionID);
    return session && session->MakeDir(path);
}

bool QXSFTPClient::MakeDirs(const QXString& sessionID, const QXString& path) {
    CQXAutoCriticalLock lock(&m_lock);
    QXSFTPSession* session = Find(sessionID);
    return session && session->MakeDirs(path);
}

bool QXSFTPClient::GetHostKeyHash(const QXString& sessionID, std::vector<uint8_t>& hash) {
    CQXAutoCriticalLock lock(&m_lock);
    QXSFTPSession* session = Find(sessionID);
    if (!session)
        return false;
    hash = session->GetHostKeyHash();
    return !hash.empty();
}
