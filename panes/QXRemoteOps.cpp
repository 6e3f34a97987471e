#include "QXRemoteOps.h"

#include "QXLogMng.h"
#include "QXSFTPClient.h"

QXString QXRemoteOps::ErrorText(const QXString& code, const QXString& message, bool oneLine) {
    if (message.IsEmpty())
        return QXString(L"The server reported an error that could not be read.");
    if (code.IsEmpty())
        return message;
    return QXFormat(oneLine ? L"%s (error %s)" : L"%s\n(error %s)", message, code);
}

bool QXRemoteOps::IsOpsCommand(uint8_t command) {
    return command == QXSFTP_CMD_RENAME || command == QXSFTP_CMD_DELETEFILE ||
           command == QXSFTP_CMD_MAKEDIR || command == QXSFTP_CMD_PATHTEST ||
           command == QXSFTP_CMD_MAKEDIRS;
}

bool QXRemoteOps::Track(const QXString& itemID, Answer answer) {
    if (itemID.IsEmpty())
        return false;
    m_waiting.SetAt(itemID, std::move(answer));
    return true;
}

bool QXRemoteOps::PathExists(const QXString& path, Answer answer) {
    return Track(QXSFTPClient::GetInstance()->PathExists(m_sessionKey, path), std::move(answer));
}

bool QXRemoteOps::Rename(const QXString& oldPath, const QXString& newPath, Answer answer) {
    return Track(QXSFTPClient::GetInstance()->Rename(m_sessionKey, oldPath, newPath),
                 std::move(answer));
}

bool QXRemoteOps::DeleteFile(const QXString& path, Answer answer) {
    return Track(QXSFTPClient::GetInstance()->DeleteFile(m_sessionKey, path), std::move(answer));
}

bool QXRemoteOps::MakeDir(const QXString& path, Answer answer) {
    return Track(QXSFTPClient::GetInstance()->MakeDir(m_sessionKey, path), std::move(answer));
}

bool QXRemoteOps::MakeDirs(const QXString& path, Answer answer) {
    return Track(QXSFTPClient::GetInstance()->MakeDirs(m_sessionKey, path), std::move(answer));
}

bool QXRemoteOps::OnEvent(const QXEngineEvent& e) {
    // The answer is the one Process event; Start and End add nothing.
    if (!IsOpsCommand(e.command) || e.workEvent != QXSFTP_EVT_PROCESS || e.itemID.IsEmpty())
        return false;
    Answer answer;
    if (!m_waiting.Lookup(e.itemID, answer))
        return false;
    m_waiting.RemoveKey(e.itemID);
    Result r;
    r.ok = e.status == QXSFTP_STATUS_SUCCESS;
    r.code = e.code;
    r.message = e.message;
    r.isDir = e.isDir;
    QXLogDebug(L"Remote operation %d [%s] %s", e.command, e.itemID, r.ok ? L"done" : L"failed");
    if (answer)
        answer(r);
    return true;
}
