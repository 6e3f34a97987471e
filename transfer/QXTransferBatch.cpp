/*
 * Runs a queue of uploads and downloads through one control loop, Pump. Pump starts files while
 * the batch is active, not paused, not cancelled, not stopped at a failure, and under the
 * in-flight limit. Work-item events reach OnTransferEvent, which moves a file out of m_running as
 * done, cancelled or failed, then calls Pump again. Once nothing runs, Pump either ends the batch
 * or asks about the first failure. The popup follows one file at a time through Show and
 * UpdateDisplay, and its button answers come back through OnPopupAction. FinishBatch bumps
 * m_batchNumber, so any loop or callback that sees the number change after a call that may
 * re-enter stops touching state that now belongs to the next batch.
 */
#include "QXTransferBatch.h"

#include "QXFileMng.h"
#include "QXLogMng.h"
#include "QXPopWndUpDown.h"
#include "QXSFTPClient.h"
#include "QXSessionInfo.h"
#include "QXTransferFormat.h"
#include "QXWinUtilFunc.h"

#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace {

// How far the popup's top edge is above the middle of the window.
constexpr int kPopupAboveMiddle = 80;
// Room kept between the popup and the queue pane (its row of buttons).
constexpr int kPopupClearOfPane = 36;
// A speed is shown once the batch has run this long (earlier it means nothing).
constexpr long long kSpeedAfterMicros = 1000;

} // namespace

// The in-flight limit comes from the SFTP client's count of transfer connections, raised to 1 when
// that count is zero or negative.
QXTransferBatch::QXTransferBatch(QWidget* owner, const SessionInfo* info, IQXTransferHost* host)
    : m_owner(owner), m_info(info), m_host(host) {
    // As many files at once as the session has connections for transfers.
    SetMaxInFlight(static_cast<size_t>(std::max(1, QXSFTPClient::TransferConnections())));
}

QXTransferBatch::~QXTransferBatch() = default;

// The popup is made once and kept. Its actionChosen signal is routed to OnPopupAction, so its
// Retry, Skip and Cancel buttons act on this batch.
QXPopWndUpDown* QXTransferBatch::EnsurePopup() {
    if (!m_popup) {
        m_popup = new QXPopWndUpDown(m_owner);
        connect(m_popup, &QXPopWndUpDown::actionChosen, this,
                [this](int action) { OnPopupAction(action); });
    }
    return m_popup;
}

void QXTransferBatch::ShowPopup() {
    EnsurePopup();
    // A popup that is already visible keeps its place, so a user who moved it is not overridden.
    if (m_popup->isVisible())
        return;
    // Centred across the window, a little above its middle, and clear of the queue
    // pane, which takes at most the window's bottom third.
    QRect g = m_owner ? m_owner->frameGeometry() : QRect();
    int cx = g.left() + g.width() / 2 - QXPopWndUpDown::kWidth / 2;
    int cy = g.top() + g.height() / 2 - kPopupAboveMiddle;
    // Example: a 1000×900 frame at (0,0) gives cy = 450 − 80 = 370. This is capped at 600 − 36 −
    // kHeight, so the popup's bottom stays above the pane, and never goes above the frame's top
    // edge.
    cy = std::max(g.top(), std::min(cy, g.top() + g.height() * 2 / 3 - kPopupClearOfPane -
                                            QXPopWndUpDown::kHeight));
    m_popup->ShowAt(true, cx, cy, QXPopWndUpDown::kWidth, QXPopWndUpDown::kHeight);
}

// While a batch is active, new items are only announced, and Pump runs unless the batch waits at a
// failed file. A fresh start with an empty queue does nothing.
void QXTransferBatch::StartTransferBatch() {
    // A batch that runs, or waits at a failed file, takes the new items in turn.
    if (m_active) {
        AnnounceQueued();
        if (!m_transferFailed)
            Pump();
        return;
    }
    if (!m_upDown.GetItemAt(0))
        return;
    // ResetState sets m_announced to 0, so the AnnounceQueued below reports the whole queue from
    // index 0.
    ResetState();
    m_active = true;
    AnnounceQueued();
    m_endedBytes = 0;
    // The speed clock starts with the batch; Retry and Skip restart it later.
    m_clockStart = std::chrono::steady_clock::now();
    ShowPopup();
    if (m_popup)
        m_popup->SetState(QXPopWndUpDown::StateRunning);
    Pump();
}

// Emits only when the queue grew since the last call. Example: with 3 items announced and 5
// queued, it emits itemsQueued(3) and records 5.
void QXTransferBatch::AnnounceQueued() {
    size_t first = m_announced;
    m_announced = m_upDown.GetQueueSize();
    if (first < m_announced)
        emit itemsQueued(first);
}

void QXTransferBatch::SetItemState(size_t index, ItemState state, const QXString& error) {
    emit itemStateChanged(index, state, QString::fromStdWString(error.Std()));
}

// The popup switches between Paused and Running only when no failure question or cancel is
// showing, so those states are not overwritten. Resuming pumps at once.
void QXTransferBatch::SetPaused(bool paused) {
    if (m_paused == paused)
        return;
    m_paused = paused;
    if (m_popup && m_active && !m_transferFailed && !m_cancelRequested)
        m_popup->SetState(paused ? QXPopWndUpDown::StatePaused : QXPopWndUpDown::StateRunning);
    emit pausedChanged(paused);
    if (!paused && m_active && !m_transferFailed)
        Pump();
}

void QXTransferBatch::CancelBatch() {
    if (m_active)
        OnPopupAction(QXPopWndUpDown::ActionCancel);
}

// When the popup is asking about this very file, the popup's own answer path is taken. Otherwise
// only a failure not yet asked about can be retried. Its old slot is dropped so its progress
// starts fresh.
bool QXTransferBatch::RetryFailed(size_t index) {
    if (m_transferFailed && m_shown == index) {
        OnPopupAction(QXPopWndUpDown::ActionRetry);
        return true;
    }
    if (!m_failures.erase(index))
        return false;
    m_again.insert(index);
    m_slots.erase(index);
    SetItemState(index, Queued);
    return true;
}

// Skipping counts the file as ended, which lets UpdateDisplay move the popup past it.
bool QXTransferBatch::SkipFailed(size_t index) {
    if (m_transferFailed && m_shown == index) {
        OnPopupAction(QXPopWndUpDown::ActionSkip);
        return true;
    }
    if (!m_failures.erase(index))
        return false;
    m_ended.insert(index);
    SetItemState(index, Skipped);
    return true;
}

// IDs "again-1", "again-2" and so on are tried until one is free in the queue. The copy is deleted
// here only when Add refuses it.
void QXTransferBatch::Requeue(const QXUpDownItem& item) {
    auto* copy = new QXUpDownItem(item);
    QXString id;
    do
        id = QXFormat(L"again-%u", ++m_requeued);
    while (m_upDown.Contains(id));
    if (!m_upDown.Add(id, copy)) {
        delete copy;
        return;
    }
    StartTransferBatch();
}

// Files to run again come first, lowest index first since m_again is ordered, then the first
// never-started index. Example: m_again {4} with m_next 7 gives 4.
bool QXTransferBatch::NextToStart(size_t& index) const {
    if (!m_again.empty()) {
        index = *m_again.begin();
        return true;
    }
    if (m_next < m_upDown.GetQueueSize()) {
        index = m_next;
        return true;
    }
    return false;
}

// A nested call, from a listener reached through StartItem or the popup, only sets m_pumpAgain,
// and the outer loop then runs once more. The batch snapshot lets every step stop once a call
// inside has ended the batch.
void QXTransferBatch::Pump() {
    if (m_pumping) {
        m_pumpAgain = true; // a listener of the popup asked: the running loop goes on
        return;
    }
    unsigned batch = m_batchNumber;
    m_pumping = true;
    do {
        m_pumpAgain = false;
        size_t index = 0;
        // Any pending failure or folder being made blocks new starts. StartItem's false also
        // breaks the loop, after it began a folder or noted a failure.
        while (m_active && !m_paused && !m_cancelRequested && !m_transferFailed &&
               m_failures.empty() && !m_makingDir && m_running.size() < m_maxInFlight &&
               NextToStart(index)) {
            if (!StartItem(index) || m_batchNumber != batch)
                break;
        }
    } while (m_pumpAgain && m_batchNumber == batch);
    m_pumping = false;
    if (m_batchNumber != batch || !m_active)
        return;
    UpdateDisplay();
    if (m_batchNumber != batch || !m_running.empty() || m_makingDir || m_transferFailed)
        return;
    // Nothing runs: the batch was cancelled, stopped at a failure, or has run out.
    size_t index = 0;
    // Cancel is checked first, then a failure question, and the batch finishes only when nothing
    // is left to start. While paused with files left, none of these fires and the batch stays
    // active.
    if (m_cancelRequested)
        FinishBatch(false);
    else if (!m_failures.empty())
        AskAboutFailure();
    else if (!NextToStart(index))
        FinishBatch(true);
}

bool QXTransferBatch::StartItem(size_t index) {
    QXUpDownItem* item = m_upDown.GetItemAt(index);
    // An upload whose remote folder is not yet known to exist starts making that folder and
    // returns false. Its index stays in line, so it is tried again once the folder is there.
    if (item && item->upload && !m_madeRemoteDirs.count(item->targetDir)) {
        MakeTargetDir(index, item->targetDir);
        return false;
    }
    // Taken from the line: from here on it runs, or has failed.
    if (!m_again.erase(index))
        m_next = index + 1;
    // A missing item counts as started, so the loop goes on to the next one.
    if (!item)
        return true;
    (item->upload ? m_batchHadUpload : m_batchHadDownload) = true;
    if (m_popup && m_info)
        m_popup->SetCaption(QXFormat(L"%s[%s] %s Files", m_info->m_strName, m_info->m_strHostName,
                                     item->upload ? L"Uploading" : L"Downloading"));
    QXSFTPClient* client = QXSFTPClient::GetInstance();
    QXString workID;
    if (item->upload) {
        workID = client->Upload(m_sessionKey, item->localPath, item->remotePath);
    } else {
        // A download makes its local target folder first. If that fails, the failure is only
        // logged and the download is still started.
        if (!CQXFileMng::GetInstance()->CreateDirPath(item->targetDir))
            QXLogDebug(L"CreateDirPath failed [%s]", item->targetDir);
        workID = client->Download(m_sessionKey, item->localPath, item->remotePath);
    }
    // An empty work ID means the client did not take the item. It is noted as a failure, and the
    // false return stops the loop.
    if (workID.IsEmpty()) {
        NoteFailure(index,
                    QXFormat(L"The transfer of \"%s\" could not be started.", item->fileName));
        return false;
    }
    // The link and the m_running entry let OnTransferEvent map the engine's events back to this
    // index. The slot is reset so a retried file shows no old progress or error.
    m_upDown.Link(workID, m_upDown.GetIdAt(index));
    Slot& slot = m_slots[index];
    slot = Slot();
    slot.workID = workID;
    slot.started = std::chrono::steady_clock::now();
    m_running[workID] = index;
    SetItemState(index, Running);
    return true;
}

// The callback may arrive late. QPointer catches a deleted batch, and the batch number and
// m_makingDir catch a batch that has ended or been cancelled.
void QXTransferBatch::MakeTargetDir(size_t index, const QXString& dir) {
    // No further file starts until the folder is there (the files behind it may go
    // into it); the files that run go on meanwhile.
    QPointer<QXTransferBatch> self(this);
    unsigned batch = m_batchNumber;
    m_makingDir = true;
    // Takes the file out of line as StartItem would, so it is not started again before its failure
    // is answered. m_next moves only if this was the next fresh index.
    auto failed = [this, index, dir](const QXString& why) {
        if (!m_again.erase(index) && m_next == index)
            m_next = index + 1;
        NoteFailure(index, QXFormat(L"The remote folder \"%s\" could not be created%s", dir, why));
    };
    bool queued =
        m_host->MakeRemoteDirs(dir, [self, batch, dir, failed](bool ok, const QXString& message) {
            if (!self || self->m_batchNumber != batch || !self->m_makingDir)
                return; // the batch was cancelled meanwhile
            self->m_makingDir = false;
            if (ok)
                self->m_madeRemoteDirs.insert(dir);
            else
                failed(message.IsEmpty() ? QXString(L"") : QXFormat(L": %s", message));
            self->Pump();
        });
    // When the host does not take the request, the failure is noted at once. The non-empty
    // m_failures then stops Pump's loop.
    if (!queued) {
        m_makingDir = false;
        failed(L".");
    }
}

// A later failure of the same index replaces the earlier text. The question itself waits for Pump,
// once nothing runs.
void QXTransferBatch::NoteFailure(size_t index, const QXString& text) {
    QXLogDebug(L"Transfer failed: %s", text);
    m_failures[index] = text;
    SetItemState(index, Failed, text);
}

// m_failures is ordered by index, so the lowest failed index is asked about. Example: failures at
// 2 and 5 ask about 2 and put 5 back in m_again as Queued. Pump calls this only when m_failures is
// not empty.
void QXTransferBatch::AskAboutFailure() {
    // The first failed file is asked about; the others run again after the answer.
    auto first = m_failures.begin();
    size_t index = first->first;
    QXString text = first->second;
    for (auto it = std::next(first); it != m_failures.end(); ++it) {
        m_again.insert(it->first);
        m_slots.erase(it->first);
        SetItemState(it->first, Queued);
    }
    m_failures.clear();
    m_transferFailed = true;
    QXLogDebug(L"Transfer stopped: %s", text);
    unsigned batch = m_batchNumber;
    ShowPopup();
    if (!m_shownValid || m_shown != index)
        Show(index);
    // Show may reach popup listeners that end the batch, so the batch number is checked before the
    // failed state is set.
    if (m_batchNumber != batch || !m_popup)
        return;
    m_shown = index;
    m_shownValid = true;
    m_popup->SetState(QXPopWndUpDown::StateFailed, text);
}

// Example: with 2 shown, {2,3} ended and 4 started, it shows 3, then 4, and stops because 4 has
// not ended. Had 4 not started, the popup would stay on 3.
void QXTransferBatch::UpdateDisplay(bool force) {
    if (m_shownValid && !m_ended.count(m_shown)) {
        if (force)
            Show(m_shown);
        return; // the shown file has not ended
    }
    // Past the shown file, through those that have ended, to the first one that has
    // not; one that has not started yet is shown once it starts.
    unsigned batch = m_batchNumber;
    // With nothing shown yet, the walk starts at index 0.
    for (size_t i = m_shownValid ? m_shown + 1 : 0; i < m_upDown.GetQueueSize(); ++i) {
        bool ended = m_ended.count(i) > 0;
        if (!ended && !m_slots.count(i))
            return;
        Show(i);
        if (m_batchNumber != batch || !ended)
            return;
    }
}

// m_shown moves even without a popup, so UpdateDisplay's walk still advances. The speed is cleared
// only when the file changes. The position is 1-based: index 0 of 5 queued shows as 1 of 5.
void QXTransferBatch::Show(size_t index) {
    QXUpDownItem* item = m_upDown.GetItemAt(index);
    if (!item)
        return;
    bool another = !m_shownValid || m_shown != index;
    m_shown = index;
    m_shownValid = true;
    if (!m_popup)
        return;
    if (another)
        m_popup->ClearSpeed(); // the speed comes back with this file's progress
    uint64_t total = 0, done = 0;
    auto slot = m_slots.find(index);
    if (slot != m_slots.end()) {
        total = slot->second.total;
        done = slot->second.done;
    }
    const QXString& source = item->upload ? item->localPath : item->remotePath;
    const QXString& dest = item->upload ? item->remotePath : item->localPath;
    // A listener of the popup may start or cancel batches from here.
    m_popup->SetProgress(static_cast<int>(m_upDown.GetQueueSize()), static_cast<int>(index + 1),
                         source, dest, total, done);
}

// The rate is the bytes of files ended since the clock started, plus the bytes done by running
// files, over the time since m_clockStart.
void QXTransferBatch::ShowSpeed() {
    if (!m_popup)
        return;
    auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - m_clockStart);
    if (elapsed.count() <= kSpeedAfterMicros)
        return;
    uint64_t bytes = m_endedBytes;
    for (const auto& running : m_running)
        bytes += m_slots[running.second].done;
    // Whole numbers: the speed never passes through the locale.
    m_popup->SetSpeed(
        CQXWinUtilFunc::BytesPerSecond(bytes, static_cast<uint64_t>(elapsed.count())));
    // The shown file's time left, at its own rate so far.
    auto slot = m_slots.find(m_shown);
    // An ended file has an empty work ID, so no time left is shown for it (-1).
    if (slot == m_slots.end() || slot->second.workID.IsEmpty()) {
        m_popup->SetTimeLeft(-1);
        return;
    }
    // Only this file's bytes and start time count. Example: 2 MB of 10 MB in 4 s gives 16 s.
    m_popup->SetTimeLeft(QXSecondsLeft(slot->second.total, slot->second.done,
                                       std::chrono::duration_cast<std::chrono::microseconds>(
                                           std::chrono::steady_clock::now() - slot->second.started)
                                           .count()));
}

void QXTransferBatch::FinishBatch(bool completed) {
    QXLogDebug(L"Transfer batch %s", completed ? L"finished" : L"cancelled");
    if (m_popup)
        m_popup->hide();
    // The direction flags are read here because ResetState clears them.
    bool upload = m_batchHadUpload, download = m_batchHadDownload;
    m_upDown.RemoveAll();
    m_madeRemoteDirs.clear();
    // The bump comes before the signal and the host call, so loops and callbacks still running for
    // this batch see another number and stop.
    ++m_batchNumber;
    ResetState();
    emit batchEnded(completed);
    m_host->OnBatchEnded(upload, download);
}

// Leaves the queue, the popup, the made-folder set and the batch number untouched.
// pausedChanged(false) is emitted only when the batch was paused.
void QXTransferBatch::ResetState() {
    m_active = m_makingDir = false;
    m_next = 0;
    m_again.clear();
    m_slots.clear();
    m_running.clear();
    m_ended.clear();
    m_failures.clear();
    m_shown = 0;
    m_shownValid = false;
    m_transferFailed = m_cancelRequested = false;
    m_batchHadUpload = m_batchHadDownload = false;
    m_announced = 0;
    if (m_paused) {
        m_paused = false;
        emit pausedChanged(false);
    }
}

void QXTransferBatch::OnPopupAction(int action) {
    switch (action) {
    case QXPopWndUpDown::ActionRetry:
    case QXPopWndUpDown::ActionSkip:
        // Retry and Skip act only while the batch waits at the file at m_shown; otherwise they are
        // ignored.
        if (!m_transferFailed)
            break;
        m_transferFailed = false;
        if (action == QXPopWndUpDown::ActionRetry) {
            m_again.insert(m_shown);
            m_slots.erase(m_shown);
            SetItemState(m_shown, Queued);
        } else {
            m_ended.insert(m_shown);
            SetItemState(m_shown, Skipped);
        }
        // The speed clock restarts, so the time spent waiting for the answer does not lower the
        // shown speed.
        m_endedBytes = 0;
        m_clockStart = std::chrono::steady_clock::now();
        if (m_popup)
            m_popup->SetState(m_paused ? QXPopWndUpDown::StatePaused
                                       : QXPopWndUpDown::StateRunning);
        Pump();
        break;
    case QXPopWndUpDown::ActionCancel:
        // A folder being made is not waited for: its answer is dropped.
        m_makingDir = false;
        // With nothing running the batch ends now. Otherwise it ends when the last running file's
        // End reaches Pump with m_cancelRequested set.
        if (m_running.empty()) {
            FinishBatch(false);
        } else {
            // The running files stop at their next block; the last End ends the batch.
            m_cancelRequested = true;
            if (m_popup)
                m_popup->SetState(QXPopWndUpDown::StateCancelling);
            // The IDs are copied first, so m_running is not walked while Cancel is called, in case
            // that call changes it.
            std::vector<QXString> running;
            for (const auto& r : m_running)
                running.push_back(r.first);
            for (const QXString& workID : running)
                QXSFTPClient::GetInstance()->Cancel(m_sessionKey, workID);
        }
        break;
    default:
        break;
    }
}

void QXTransferBatch::OnTransferEvent(bool upload, const QXTransferEvent& e) {
    (void)upload; // each item knows its direction
    auto running = m_running.find(e.workID);
    // Events for a work ID not running here are dropped, including any that come after its End.
    if (running == m_running.end())
        return;
    size_t index = running->second;
    Slot& slot = m_slots[index];
    bool shown = m_shownValid && m_shown == index;
    if (e.workEvent == QXSFTP_EVT_START) {
        if (shown)
            Show(index);
        else
            UpdateDisplay();
        return;
    }
    // Progress updates the slot and goes out as itemProgress. A failure report during progress is
    // only kept in the slot, for use at End.
    if (e.workEvent == QXSFTP_EVT_PROCESS) {
        if (e.status == QXSFTP_STATUS_UPLOAD_PROGRESS ||
            e.status == QXSFTP_STATUS_DOWNLOAD_PROGRESS) {
            slot.total = e.total;
            slot.done = e.done;
            emit itemProgress(index, e.total, e.done);
            if (shown) {
                ShowSpeed();
                Show(index);
            }
        } else if (e.status == QXSFTP_STATUS_FAILED) {
            slot.error = e.error;
        }
        return;
    }
    // Only an End with success or failure finishes the file. Any other End status leaves it
    // running.
    if (e.workEvent != QXSFTP_EVT_END ||
        (e.status != QXSFTP_STATUS_SUCCESS && e.status != QXSFTP_STATUS_FAILED))
        return;
    m_running.erase(running);
    m_upDown.Unlink(e.workID);
    // An empty work ID marks the slot as ended for ShowSpeed, while its byte counts are kept.
    slot.workID = L"";
    if (e.status == QXSFTP_STATUS_SUCCESS) {
        m_ended.insert(index);
        // Only successful files add to m_endedBytes.
        m_endedBytes += slot.done;
        SetItemState(index, Done);
    } else if (m_cancelRequested) {
        SetItemState(index, Cancelled);
    } else {
        QXString text = slot.error.IsEmpty() ? QXString(L"The transfer failed.") : slot.error;
        QXUpDownItem* item = m_upDown.GetItemAt(index);
        NoteFailure(index, QXFormat(L"%s: %s", item ? item->fileName : QXString(L""), text));
    }
    Pump();
}
