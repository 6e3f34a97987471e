#include "QXRemoteOps.h"

#include "QXLogMng.h"
#include "QXSFTPClient.h"

#include <rapidjson/document.h>

namespace {

QXString Text(const rapidjson::Value& doc, const char* key) {
    if (!doc.HasMember(key) || !doc[key].IsString())
        return QXString(L"");
    return QXString::FromUTF8(doc[key].GetString(), doc[key].GetStringLength());
}

} // namespace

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

bool QXRemoteOps::OnEvent(uint8_t status, uint8_t command, uint8_t workEvent,
                          const std::string& json) {
    // The answer is the one Process event; Start and End add nothing.
    if (!IsOpsCommand(command) || workEvent != QXSFTP_EVT_PROCESS)
        return false;
    rapidjson::Document doc;
    if (doc.Parse(json.c_str()).HasParseError() || !doc.IsObject())
        return false;
    QXString itemID = Text(doc, "itemid");
    Answer answer;
    if (itemID.IsEmpty() || !m_waiting.Lookup(itemID, answer))
        return false;
    m_waiting.RemoveKey(itemID);
    Result r;
    r.ok = status == QXSFTP_STATUS_SUCCESS;
    r.code = Text(doc, "errcode");
    r.message = Text(doc, "errmsg");
    r.isDir = doc.HasMember("isdir") && doc["isdir"].IsInt() && doc["isdir"].GetInt() == 1;
    QXLogDebug(L"Remote operation %d [%s] %s", command, itemID, r.ok ? L"done" : L"failed");
    if (answer)
        answer(r);
    return true;
}
