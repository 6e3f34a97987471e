#pragma once
// QXSFTPWorkItem: one queued remote operation (listing, upload, download, remote copy,
// recursive delete, path test, rename, delete file, make folder(s)) with its paths and
// options, or one step of a connection (connect, login), which sends no item events.
// It reports every state change as a JSON event through its delegate (the session).
// Created on the user-interface thread, run and deleted by the session's item handler
// on a worker thread. Cancel and a broken link touch it from other threads: the
// running and cancel flags, and the events of an item that never started (the session
// decides under its item lock who may still send them).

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
    // "workevt"} in key order, with the members of `extra` added at the top level.
    // `info` is added only when given. Nothing goes out after the End event. A
    // failure of a cancelled item says so (-4); a failure on a broken session says
    // what happened to the link (-5, -6), once, and nothing else follows it but End.
    void SendEvent(uint8_t workEvent, uint8_t status, int errCode, const QXString& message,
                   const Json::Value* info = nullptr, const Json::Value* extra = nullptr);
    // A Process failure (status 1); the success flag is cleared.
    void SendFailure(int errCode, const QXString& message);
    // The failure of an item that was stopped (Cancel or Disconnect).
    void SendCanceled();
    // A Process event with status 0 (after the last held-back progress, if any).
    void SendSuccess(const QXString& message, const Json::Value* info = nullptr,
                     const Json::Value* extra = nullptr);
    // A progress event: "info" holds "total" and `countKey` as decimal texts. At most
    // one goes out per progress interval; the first and the one that reaches the total
    // always go out, and one held back is sent by SendSuccess or FlushProgress.
    void SendProgress(uint8_t status, const char* countKey, uint64_t total, uint64_t done);
    // Sends the progress held back by the rate limit, if any.
    void FlushProgress();
    // A ready-made document (the listing result), sent unchanged as a Process event.
    void SendDocument(const std::string& json, bool failed);
    // The End event (status from the success flag).
    void SendEnd();

    bool IsRunning() const { return m_running.load(); }
    bool EndSent() const { return m_endSent.load(); }

    enum class State { Queued, Running, Ended };
    // Under the session's items lock: an item ended before it started whose events
    // another thread is still sending, and whether its worker came by meanwhile
    // (the sending thread then deletes it).
    bool m_endingElsewhere = false;
    bool m_workerPassed = false;

    QXString m_itemID;
    QXSFTPSession* m_session; // the connection it runs on: its session's or a transfer one
    int m_command;
    QXString m_path1;              // local file of an upload or download; host of a connect
    QXString m_path2;              // remote path: target, source, folder, old name of a rename
    QXString m_path3;              // remote copy target, new name of a rename
    int m_port = 0;                // connect
    QXString m_userID, m_password; // login
    bool m_showHidden = false;
    bool m_recursive = false;
    IQXSFTPWorkItemDelegate* m_delegate;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_canceled{false};    // set by Cancel, before or while it runs
    std::atomic<int64_t> m_cancelTimeMs{0}; // steady clock, when Cancel came
    State m_state = State::Queued;          // under the session's item lock
    bool m_success = false;
    bool m_failureSent = false; // a failure Process event has gone out

private:
    std::atomic<bool> m_endSent{false};
    bool m_linkFailureSent = false;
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
