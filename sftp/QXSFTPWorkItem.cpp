#include "QXSFTPWorkItem.h"

#include "QXSFTPJson.h"

namespace {
constexpr int kItemIDLength = 16;
}

QXSFTPWorkItem::QXSFTPWorkItem(QXSFTPSession* session, int command,
                               IQXSFTPWorkItemDelegate* delegate)
    : m_session(session), m_command(command), m_delegate(delegate) {
    m_itemID.MakeRandomID(kItemIDLength);
}

void QXSFTPWorkItem::SendEvent(uint8_t workEvent, uint8_t status, int errCode,
                               const QXString& message, const Json::Value* info) {
    Json::Value doc(Json::objectValue);
    doc["cmd"] = m_command;
    doc["errcode"] = QXFormat(L"%d", errCode).ToStdUTF8();
    doc["errmsg"] = message.ToStdUTF8();
    if (info)
        doc["info"] = *info;
    doc["itemid"] = m_itemID.ToStdUTF8();
    doc["status"] = status;
    doc["workevt"] = workEvent;
    std::string json = qxsftp::JsonCompact(doc);
    if (m_delegate)
        m_delegate->onWorkItemEvent(m_itemID, workEvent, errCode != 0, json.c_str());
}

void QXSFTPWorkItem::SendCanceled() {
    SendFailure(-4, L"SFTP Canceled by user!!");
}

void QXSFTPWorkItem::SendFailure(int errCode, const QXString& message) {
    m_success = false;
    m_failureSent = true;
    SendEvent(QXSFTP_EVT_PROCESS, QXSFTP_STATUS_FAILED, errCode, message);
}

void QXSFTPWorkItem::SendSuccess(const QXString& message, const Json::Value* info) {
    SendEvent(QXSFTP_EVT_PROCESS, QXSFTP_STATUS_SUCCESS, 0, message, info);
}

void QXSFTPWorkItem::SendProgress(uint8_t status, const char* countKey, uint64_t total,
                                  uint64_t done) {
    Json::Value info(Json::objectValue);
    info["total"] = QXFormat(L"%llu", total).ToStdUTF8();
    info[countKey] = QXFormat(L"%llu", done).ToStdUTF8();
    SendEvent(QXSFTP_EVT_PROCESS, status, 0, L"", &info);
}

void QXSFTPWorkItem::SendDocument(const std::string& json, bool failed) {
    if (m_delegate)
        m_delegate->onWorkItemEvent(m_itemID, QXSFTP_EVT_PROCESS, failed, json.c_str());
}
