/*
 * Queues remote file operations through the SFTP client singleton and routes the engine's events
 * back to the callbacks stored for them. Each request method asks the client to queue a work item
 * for m_sessionKey, and Track files the returned item ID with its answer in m_waiting; Copy also
 * files its progress callback in m_progress. OnEvent keeps only Process events of the operation
 * commands, passes copy-progress events to the progress callback, and treats any other status as
 * the final answer, removing both entries before calling it. An empty ID from the client means
 * nothing was queued, and nothing is stored.
 */
#include "QXRemoteOps.h"

#include "QXLogMng.h"
#include "QXSFTPClient.h"

#include <rapidjson/pointer.h>

#include <cstdlib>

namespace {

// A count of the progress document's "info" ("12345"), 0 when missing.
uint64_t InfoCount(const QXEngineEvent& e, const char* key) {
    // No document, or one that failed to parse, counts as missing.
    if (!e.doc || !e.parsed)
        return 0;
    const rapidjson::Value* info = rapidjson::Pointer("/info").Get(*e.doc);
    if (!info || !info->IsObject() || !info->HasMember(key) || !(*info)[key].IsString())
        return 0;
    // Base 10; text that does not start with digits gives 0.
    return std::strtoull((*info)[key].GetString(), nullptr, 10);
}

} // namespace

// With oneLine, code "2" and message "No such file" give "No such file (error 2)". Without a
// message the code is dropped, whatever it is.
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
           command == QXSFTP_CMD_MAKEDIRS || command == QXSFTP_CMD_REMOTECOPY;
}

bool QXRemoteOps::Track(const QXString& itemID, Answer answer) {
    if (itemID.IsEmpty())
        return false;
    // SetAt replaces any answer already stored under the same ID.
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

bool QXRemoteOps::Copy(const QXString& source, const QXString& target, Answer answer,
                       Progress progress, QXString* itemID) {
    // The ID reaches the caller before Track checks it, so a refused copy hands back an empty ID.
    QXString id = QXSFTPClient::GetInstance()->RemoteCopy(m_sessionKey, source, target);
    if (itemID)
        *itemID = id;
    if (!Track(id, std::move(answer)))
        return false;
    // The progress callback is stored only once the answer is tracked, so no progress entry exists
    // without a waiting request.
    if (progress)
        m_progress.SetAt(id, std::move(progress));
    return true;
}

bool QXRemoteOps::OnEvent(const QXEngineEvent& e) {
    // The answer is the one Process event that is not progress; Start and End add nothing.
    if (!IsOpsCommand(e.command) || e.workEvent != QXSFTP_EVT_PROCESS || e.itemID.IsEmpty())
        return false;
    if (e.status == QXSFTP_STATUS_COPY_PROGRESS) {
        Progress progress;
        // A copy tracked without a progress callback still claims its progress events, so they go
        // no further.
        if (!m_progress.Lookup(e.itemID, progress))
            return m_waiting.Contains(e.itemID);
        progress(InfoCount(e, "write"), InfoCount(e, "total"));
        return true;
    }
    Answer answer;
    if (!m_waiting.Lookup(e.itemID, answer))
        return false;
    // Both entries go before the callback runs, so an answer that calls Forget or queues new
    // requests does not disturb this event. A repeated final event for the ID then finds nothing
    // and returns false.
    m_waiting.RemoveKey(e.itemID);
    m_progress.RemoveKey(e.itemID);
    Result r;
    // Any non-progress status other than success is a failure.
    r.ok = e.status == QXSFTP_STATUS_SUCCESS;
    r.code = e.code;
    r.message = e.message;
    r.isDir = e.isDir;
    QXLogDebug(L"Remote operation %d [%s] %s", e.command, e.itemID, r.ok ? L"done" : L"failed");
    // A null answer is allowed: the request is still consumed.
    if (answer)
        answer(r);
    return true;
}
