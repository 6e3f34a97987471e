#pragma once
// QXTransferBatch: runs a session window's transfer queue, one file at a time in
// queue order, each as an upload or download work item of the session (the remote
// folder of an upload is made first, once per batch). It feeds the progress popup
// and answers its buttons: after a failure the batch waits at that file for Retry,
// Skip or Cancel; Cancel while a file runs stops that file and drops the rest. When
// the queue has run out, or was cancelled, it is emptied and the host told.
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
    size_t GetCurrentIndex() const { return m_currentIndex; }
    // A file of the batch is running (or waits for its remote folder).
    bool IsTransferRunning() const { return m_transferRunning; }

    // Starts the queued items (or, while the batch runs or waits, lets them join it).
    void StartTransferBatch();
    // An event of a work item of cmd 3 (upload) or 4 (download).
    void OnTransferEvent(bool upload, const QXTransferEvent& e);

private:
    bool StartItem(size_t index);
    // Makes the remote folder of the upload at `index`, then starts it.
    bool MakeTargetDir(size_t index, const QXString& dir);
    void RunFrom(size_t index);
    void FailItem(const QXString& text);
    void FinishBatch(bool completed);
    void OnPopupAction(int action);
    void ShowPopup();

    QWidget* m_owner;
    const SessionInfo* m_info;
    IQXTransferHost* m_host;
    QXString m_sessionKey = L"";
    QXUpDownMngr m_upDown;
    QXPopWndUpDown* m_popup = nullptr; // a child of the owner
    size_t m_currentIndex = 0;
    bool m_transferRunning = false; // a work item of the batch is running
    bool m_transferFailed = false;  // stopped at a failed item, waiting for the user
    bool m_cancelRequested = false; // stop once the running file ends
    bool m_batchHadUpload = false;
    bool m_batchHadDownload = false;
    // Remote folders of the running batch known to exist (made or checked once).
    std::set<QXString> m_madeRemoteDirs;
    bool m_makingDir = false;   // the running item waits for its remote folder
    unsigned m_batchNumber = 0; // bumped when a batch ends: late answers are for none
    QXString m_lastError = L"";
    QXString m_currentWorkID; // the engine's ID of the file that runs
    std::chrono::steady_clock::time_point m_itemStart;
};
