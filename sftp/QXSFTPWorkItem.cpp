/*
 * Builds the JSON events of one work item and hands them to its delegate. Each event keeps three
 * rules: nothing goes out after End, a cancelled item's failure reads as cancelled, and a broken
 * link's failure goes out once with the link's own code and text. Progress passes through a rate
 * limit that keeps only the latest held-back event; SendSuccess and FlushProgress send that event
 * first, so the window sees the final count. Failures clear the success flag, and SendEnd turns
 * that flag into the End event's status.
 */
#include "QXSFTPWorkItem.h"

#include "QXSFTPJson.h"
#include "QXSFTPSession.h"
#include "QXSFTPTuning.h"

namespace {
// Length of the random ID that names this item in every event it sends.
constexpr int kItemIDLength = 16;
const wchar_t* const kMsgCanceled = L"SFTP Canceled by user!!";
} // namespace

QXSFTPWorkItem::QXSFTPWorkItem(QXSFTPSession* session, int command,
                               IQXSFTPWorkItemDelegate* delegate)
    : m_session(session), m_command(command), m_delegate(delegate) {
    m_itemID.MakeRandomID(kItemIDLength);
}

void QXSFTPWorkItem::SendEvent(uint8_t workEvent, uint8_t status, int errCode,
                               const QXString& message, const Json::Value* info,
                               const Json::Value* extra) {
    if (m_endSent)
        return;
    QXString text = message;
    // Only Process events are rewritten or dropped here; an End event still goes out after a link
    // failure, which is how "nothing else follows it but End" holds.
    if (workEvent == QXSFTP_EVT_PROCESS) {
        if (m_linkFailureSent)
            return;
        if (status == QXSFTP_STATUS_FAILED) {
            // A null session counts as a good link, so the failure keeps the caller's code and
            // text.
            int link = m_session ? m_session->LinkError() : 0;
            // Cancel is checked before the link, so a cancelled item on a broken link reports -4
            // and leaves m_linkFailureSent clear.
            if (m_canceled) {
                // Whatever the call said, the user stopped it.
                errCode = QXSFTP_ERR_CANCELED;
                text = kMsgCanceled;
            } else if (link != 0) {
                errCode = link;
                text = m_session->LinkErrorText();
                m_linkFailureSent = true;
            }
            m_failureSent = true;
        }
    } else if (workEvent == QXSFTP_EVT_END) {
        m_endSent = true;
    }
    Json::Value doc(Json::objectValue);
    doc["cmd"] = m_command;
    // The code goes out as decimal text, not a number: -5 becomes "-5".
    doc["errcode"] = QXFormat(L"%d", errCode).ToStdUTF8();
    doc["errmsg"] = text.ToStdUTF8();
    if (info)
        doc["info"] = *info;
    doc["itemid"] = m_itemID.ToStdUTF8();
    doc["status"] = status;
    doc["workevt"] = workEvent;
    // The extra members are copied last, so a key such as "status" in `extra` replaces the value
    // set above.
    if (extra)
        for (const std::string& key : extra->getMemberNames())
            doc[key] = (*extra)[key];
    std::string json = qxsftp::JsonCompact(doc);
    if (m_delegate)
        m_delegate->onWorkItemEvent(m_itemID, workEvent, errCode != 0, json.c_str());
}

void QXSFTPWorkItem::SendCanceled() {
    SendFailure(QXSFTP_ERR_CANCELED, kMsgCanceled);
}

void QXSFTPWorkItem::SendFailure(int errCode, const QXString& message) {
    // The flag is cleared even when SendEvent then drops the event (after End or a link failure),
    // so End still reports failure.
    m_success = false;
    SendEvent(QXSFTP_EVT_PROCESS, QXSFTP_STATUS_FAILED, errCode, message);
}

void QXSFTPWorkItem::SendSuccess(const QXString& message, const Json::Value* info,
                                 const Json::Value* extra) {
    // The held-back progress goes first so that the window's last count comes before the success.
    FlushProgress();
    SendEvent(QXSFTP_EVT_PROCESS, QXSFTP_STATUS_SUCCESS, 0, message, info, extra);
}

void QXSFTPWorkItem::SendProgress(uint8_t status, const char* countKey, uint64_t total,
                                  uint64_t done) {
    if (m_endSent || m_linkFailureSent)
        return;
    // A fast link would otherwise send thousands of events a second, each built here
    // and read again by the window.
    Progress p{status, countKey, total, done};
    auto now = std::chrono::steady_clock::now();
    // The first event and one with done >= total always pass. Example: calls at 0, 40, 90 and 130
    // ms send at 0, hold 40 and then 90 in its place, and send at 130; the held 90 is then
    // discarded.
    if (m_progressSent && done < total &&
        now - m_lastProgress < std::chrono::milliseconds(qxsftp::kProgressIntervalMs)) {
        m_heldProgress = p;
        return;
    }
    // The interval counts from the last event actually sent, not from the last call.
    m_lastProgress = now;
    m_progressSent = true;
    SendProgressNow(p);
}

void QXSFTPWorkItem::FlushProgress() {
    // A non-null countKey is the only mark that something is held back.
    if (m_heldProgress.countKey && !m_endSent && !m_linkFailureSent)
        SendProgressNow(m_heldProgress);
}

void QXSFTPWorkItem::SendProgressNow(const Progress& p) {
    // Cleared before sending, so one held event can go out only once.
    m_heldProgress.countKey = nullptr;
    Json::Value info(Json::objectValue);
    info["total"] = QXFormat(L"%llu", p.total).ToStdUTF8();
    info[p.countKey] = QXFormat(L"%llu", p.done).ToStdUTF8();
    SendEvent(QXSFTP_EVT_PROCESS, p.status, 0, L"", &info);
}

// This bypasses SendEvent, so it sets no failure flag and gets no cancel or link rewriting; only
// End and a link failure stop it.
void QXSFTPWorkItem::SendDocument(const std::string& json, bool failed) {
    if (m_endSent || m_linkFailureSent)
        return;
    if (m_delegate)
        m_delegate->onWorkItemEvent(m_itemID, QXSFTP_EVT_PROCESS, failed, json.c_str());
}

void QXSFTPWorkItem::SendEnd() {
    // Code 0, so the delegate's failed flag is false even when the status is failed.
    SendEvent(QXSFTP_EVT_END, m_success ? QXSFTP_STATUS_SUCCESS : QXSFTP_STATUS_FAILED, 0, L"");
}
