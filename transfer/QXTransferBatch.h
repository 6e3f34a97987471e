#pragma once
// QXTransferBatch: runs a session window's transfer queue in queue order, each file
// as an upload or download work item of the session, with up to as many files in
// flight as the session has connections for transfers (the remote folder of an
// upload is made first, once per batch, before any file into it starts). It feeds
// the progress popup and answers its buttons. The popup follows the first file of
// the queue that has not ended ("n of m"; the files behind it that ended meanwhile
// pass through it in turn) and shows the batch's speed. After a failure no further
// file starts; once the running ones have ended, the popup asks about the first
// failed file (Retry, Skip or Cancel) and the other failed ones run again after the
// answer. Cancel stops every running file and drops the rest. When the queue has
// run out, or was cancelled, it is emptied and the host told.
//
// Paused, it starts no further file (the running ones finish) until resumed. Each
// file's state and progress go out as signals, for the queue panel.
//
// The request side fills the queue (GetQueue) and the host starts the batch once a
// request is queued. A start while the batch runs, or waits at a failed file, only
// lets the new items join it. UI thread only: the window hands in the events of the
// work items, already read (QXTransferEvent).

#include "IQXTransferHost.h"
#include "QXString.h"
#include "QXUpDownMngr.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <map>
#include <set>

class QWidget;
class QXPopWndUpDown;
struct SessionInfo;

// One event of an upload or download work item, as the batch reads it.
struct QXTransferEvent {
    uint8_t status = 0;    // QXSFTPStatus
    uint8_t workEvent = 0; // QXSFTPWorkEvent
    QXString workID;       // the work item's ID ("itemid"); "" matches nothing
    uint64_t total = 0;    // progress: the file's size
    uint64_t done = 0;     // progress: bytes sent (upload) or received (download)
    QXString error;        // failure report: what to show for it
};

class QXTransferBatch : public QObject {
    Q_OBJECT
public:
    // What has become of a file of the batch.
    enum ItemState { Queued = 0, Running, Done, Failed, Skipped, Cancelled };

    // The popup is made on `owner` and centred on it; `info` (may be null) names
    // the session in the popup's caption.
    QXTransferBatch(QWidget* owner, const SessionInfo* info, IQXTransferHost* host);
    ~QXTransferBatch() override;

    void SetSessionKey(const QXString& key) { m_sessionKey = key; }

    QXUpDownMngr& GetQueue() { return m_upDown; }
    const QXUpDownMngr& GetQueue() const { return m_upDown; }
    // Null before the first batch.
    QXPopWndUpDown* GetPopup() const { return m_popup; }
    // The popup, made (hidden) when there is none yet.
    QXPopWndUpDown* EnsurePopup();
    // The queue index of the file the popup shows.
    size_t GetCurrentIndex() const { return m_shown; }
    // A file of the batch is running (or waits for its remote folder).
    bool IsTransferRunning() const { return !m_running.empty() || m_makingDir; }
    // Files of the batch running now.
    size_t GetRunningCount() const { return m_running.size(); }
    // Files of the batch running at once, at most (the default: the session's
    // connections for transfers). At least 1.
    void SetMaxInFlight(size_t n) { m_maxInFlight = n ? n : 1; }
    size_t GetMaxInFlight() const { return m_maxInFlight; }

    // Starts the queued items (or, while the batch runs or waits, lets them join it).
    void StartTransferBatch();
    // An event of a work item of cmd 3 (upload) or 4 (download).
    void OnTransferEvent(bool upload, const QXTransferEvent& e);

    // Paused, no further file starts; the running ones go on to their end.
    void SetPaused(bool paused);
    bool IsPaused() const { return m_paused; }
    bool IsActive() const { return m_active; }
    // Stops every running file and drops the rest, as the popup's Cancel.
    void CancelBatch();
    // The failed file at `index`: run it again, or leave it (skipped). When the batch
    // waits at it, this answers the popup's question; false when it is not failed.
    bool RetryFailed(size_t index);
    bool SkipFailed(size_t index);
    // Queues a copy of `item` as a new file of the batch (started, or joining the
    // running one).
    void Requeue(const QXUpDownItem& item);

signals:
    // Items from `first` on were queued since the last call (a batch started or
    // new items joined it); read them with GetQueue().
    void itemsQueued(qulonglong first);
    void itemStateChanged(qulonglong index, int state, const QString& error);
    // Progress of a running file: bytes done of total (up to several a second).
    void itemProgress(qulonglong index, quint64 total, quint64 done);
    void pausedChanged(bool paused);
    // The batch ended and its queue was emptied; not completed: cancelled.
    void batchEnded(bool completed);

private:
    // A file that has been started in this batch.
    struct Slot {
        QXString workID;    // "" once it has ended
        uint64_t total = 0; // as its progress said
        uint64_t done = 0;
        QXString error = L""; // its failure report
        std::chrono::steady_clock::time_point started;
    };

    // Starts files up to the in-flight limit, or ends the batch or asks about a
    // failure when nothing is left to start. Safe to call again from a listener.
    void Pump();
    // The next file to start (a failed one to run again first); false when none.
    bool NextToStart(size_t& index) const;
    // Starts one file (its remote folder first); false when the batch must not go on
    // starting files now.
    bool StartItem(size_t index);
    // Makes the remote folder of the upload at `index`; the batch starts no further
    // file until it is there.
    void MakeTargetDir(size_t index, const QXString& dir);
    // The file at `index` failed with `text`: decided once nothing runs.
    void NoteFailure(size_t index, const QXString& text);
    // Nothing runs and some file failed: asks about the first failed file.
    void AskAboutFailure();
    // Moves the popup to the first file that has not ended, passing through those
    // behind the shown one that ended; `force` shows the current one again.
    void UpdateDisplay(bool force = false);
    void Show(size_t index);
    // The batch's speed so far, on the popup.
    void ShowSpeed();
    void FinishBatch(bool completed);
    // No batch: every file's state forgotten.
    void ResetState();
    void OnPopupAction(int action);
    void ShowPopup();
    // Tells about the queue items not told about yet.
    void AnnounceQueued();
    void SetItemState(size_t index, ItemState state, const QXString& error = QXString(L""));

    QWidget* m_owner;
    const SessionInfo* m_info;
    IQXTransferHost* m_host;
    QXString m_sessionKey = L"";
    QXUpDownMngr m_upDown;
    QXPopWndUpDown* m_popup = nullptr; // a child of the owner
    size_t m_maxInFlight = 1;
    bool m_active = false;                 // a batch has been started and not ended
    size_t m_next = 0;                     // the first queue index never started
    std::set<size_t> m_again;              // failed files to start again before m_next
    std::map<size_t, Slot> m_slots;        // started files by queue index
    std::map<QXString, size_t> m_running;  // running files: engine ID to queue index
    std::set<size_t> m_ended;              // files done or skipped
    std::map<size_t, QXString> m_failures; // failed files not yet asked about
    size_t m_shown = 0;                    // the file the popup shows
    bool m_shownValid = false;             // m_shown has been shown in this batch
    bool m_transferFailed = false;         // asking about the file at m_shown
    bool m_cancelRequested = false;        // stop once the running files end
    bool m_paused = false;
    size_t m_announced = 0;  // queue items told about through itemsQueued
    unsigned m_requeued = 0; // names the items queued again
    bool m_pumping = false;
    bool m_pumpAgain = false;
    bool m_batchHadUpload = false;
    bool m_batchHadDownload = false;
    // Remote folders of the running batch known to exist (made or checked once).
    std::set<QXString> m_madeRemoteDirs;
    bool m_makingDir = false;   // an upload waits for its remote folder
    unsigned m_batchNumber = 0; // bumped when a batch ends: late answers are for none
    // The batch's speed: bytes of the files ended since the clock started, and when.
    uint64_t m_endedBytes = 0;
    std::chrono::steady_clock::time_point m_clockStart;
};
