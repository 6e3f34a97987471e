#pragma once
// QXSFTPWorkItem: one queued remote operation (listing, upload, download, remote copy,
// recursive delete) with its paths and options. It reports every state change as a
// JSON event through its delegate (the session). Created on the user-interface thread,
// run and deleted by the session's item handler on a worker thread; only the running
// flag is touched from another thread (cleared to stop the item).

#include "QXSFTPDelegate.h"
#include "QXString.h"

#include <json/json.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

class QXSFTPSession;

class QXSFTPWorkItem {
public:
    QXSFTPWorkItem(QXSFTPSession* session, int command, IQXSFTPWorkItemDelegate* delegate);
    virtual ~QXSFTPWorkItem() = default;
    QXSFTPWorkItem(const QXSFTPWorkItem&) = delete;
    QXSFTPWorkItem& operator=(const QXSFTPWorkItem&) = delete;

    // Sends a work item event: {"cmd","errcode","errmsg"[,"info"],"itemid","status",
    // "workevt"} in key order. `info` is added only when given.
    void SendEvent(uint8_t workEvent, uint8_t status, int errCode, const QXString& message,
                   const Json::Value* info = nullptr);
    // A Process failure (status 1); the success flag is cleared.
    void SendFailure(int errCode, const QXString& message);
    // The failure of an item that was stopped (Cancel or Disconnect).
    void SendCanceled();
    // A Process event with status 0 (after the last held-back progress, if any).
    void SendSuccess(const QXString& message, const Json::Value* info = nullptr);
    // A progress event: "info" holds "total" and `countKey` as decimal texts. At most
    // one goes out per progress interval; the first and the one that reaches the total
    // always go out, and one held back is sent by SendSuccess or FlushProgress.
    void SendProgress(uint8_t status, const char* countKey, uint64_t total, uint64_t done);
    // Sends the progress held back by the rate limit, if any.
    void FlushProgress();
    // A ready-made document (the listing result), sent unchanged as a Process event.
    void SendDocument(const std::string& json, bool failed);

    bool IsRunning() const { return m_running.load(); }

    QXString m_itemID;
    QXSFTPSession* m_session;
    int m_command;
    QXString m_path1; // local file of an upload or download
    QXString m_path2; // remote path: target, source, folder
    QXString m_path3; // remote copy target
    bool m_showHidden = false;
    bool m_recursive = false;
    IQXSFTPWorkItemDelegate* m_delegate;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_canceled{false}; // set by Cancel, before or while it runs
    bool m_success = false;
    bool m_failureSent = false; // a failure Process event has gone out

private:
    struct Progress {
        uint8_t status = 0;
        const char* countKey = nullptr; // null: nothing held back
        uint64_t total = 0;
        uint64_t done = 0;
    };
    void SendProgressNow(const Progress& p);

    Progress m_heldProgress;
    bool m_progressSent = false;
    std::chrono::steady_clock::time_point m_lastProgress;
};
