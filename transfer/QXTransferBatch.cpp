#include "QXTransferBatch.h"

#include "QXFileMng.h"
#include "QXLogMng.h"
#include "QXPopWndUpDown.h"
#include "QXSFTPClient.h"
#include "QXSessionInfo.h"
#include "QXWinUtilFunc.h"

#include <QPointer>
#include <QWidget>

namespace {

// How far the popup's top edge is above the middle of the window.
constexpr int kPopupAboveMiddle = 80;
// A speed is shown once the file has run this long (earlier it means nothing).
constexpr long long kSpeedAfterMicros = 1000;

} // namespace

QXTransferBatch::QXTransferBatch(QWidget* owner, const SessionInfo* info, IQXTransferHost* host)
    : m_owner(owner), m_info(info), m_host(host) {}

QXTransferBatch::~QXTransferBatch() = default;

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
    if (m_popup->isVisible())
        return;
    // Centred across the window, a little above its middle.
    QRect g = m_owner ? m_owner->frameGeometry() : QRect();
    int cx = g.left() + g.width() / 2 - QXPopWndUpDown::kWidth / 2;
    int cy = g.top() + g.height() / 2 - kPopupAboveMiddle;
    m_popup->ShowAt(true, cx, cy, QXPopWndUpDown::kWidth, QXPopWndUpDown::kHeight);
}

void QXTransferBatch::StartTransferBatch() {
    // A batch that runs, or waits at a failed file, takes the new items in turn:
    // a second chain on the same index would run files twice.
    if (m_transferRunning || m_transferFailed)
        return;
    m_currentIndex = 0;
    if (!m_upDown.GetItemAt(0))
        return;
    m_batchHadUpload = m_batchHadDownload = false;
    m_cancelRequested = false;
    ShowPopup();
    RunFrom(0);
}

bool QXTransferBatch::StartItem(size_t index) {
    QXUpDownItem* item = m_upDown.GetItemAt(index);
    if (!item)
        return false;
    m_currentIndex = index;
    (item->upload ? m_batchHadUpload : m_batchHadDownload) = true;
    if (m_popup && m_info)
        m_popup->SetCaption(QXFormat(L"%s[%s] %s Files", m_info->m_strName, m_info->m_strHostName,
                                     item->upload ? L"Uploading" : L"Downloading"));
    QXString source = item->upload ? item->localPath : item->remotePath;
    QXString dest = item->upload ? item->remotePath : item->localPath;
    if (m_popup) {
        m_popup->ClearSpeed(); // the last file's speed is not this one's
        m_popup->SetProgress(static_cast<int>(m_upDown.GetQueueSize()), static_cast<int>(index + 1),
                             source, dest, 0, 0);
        // A listener of the popup may have cancelled the batch meanwhile.
        item = m_upDown.GetItemAt(index);
        if (!item)
            return false;
    }
    QXSFTPClient* client = QXSFTPClient::GetInstance();
    QXString workID;
    if (item->upload) {
        if (!m_madeRemoteDirs.count(item->targetDir))
            return MakeTargetDir(index, item->targetDir);
        workID = client->Upload(m_sessionKey, item->localPath, item->remotePath);
    } else {
        if (!CQXFileMng::GetInstance()->CreateDirPath(item->targetDir))
            QXLogDebug(L"CreateDirPath failed [%s]", item->targetDir);
        workID = client->Download(m_sessionKey, item->localPath, item->remotePath);
    }
    if (workID.IsEmpty()) {
        FailItem(QXFormat(L"The transfer of \"%s\" could not be started.", item->fileName));
        return false;
    }
    m_upDown.Link(workID, m_upDown.GetIdAt(index));
    m_currentWorkID = workID;
    m_transferRunning = true;
    m_transferFailed = false;
    m_lastError.Empty();
    m_itemStart = std::chrono::steady_clock::now();
    if (m_popup && !m_cancelRequested)
        m_popup->SetState(QXPopWndUpDown::StateRunning);
    return true;
}

bool QXTransferBatch::MakeTargetDir(size_t index, const QXString& dir) {
    // The upload starts once its folder is there; the batch counts as running
    // meanwhile, so a second ready event does not start a second chain.
    QPointer<QXTransferBatch> self(this);
    unsigned batch = m_batchNumber;
    m_makingDir = true;
    m_transferRunning = true;
    bool queued = m_host->MakeRemoteDirs(dir, [self, batch, index, dir](bool ok,
                                                                        const QXString& message) {
        if (!self || self->m_batchNumber != batch)
            return; // the batch was cancelled meanwhile
        self->m_makingDir = false;
        self->m_transferRunning = false;
        if (self->m_cancelRequested) {
            self->FinishBatch(false);
            return;
        }
        if (!ok) {
            QXString why = message.IsEmpty() ? QXString(L"") : QXFormat(L": %s", message);
            self->FailItem(QXFormat(L"The remote folder \"%s\" could not be created%s", dir, why));
            return;
        }
        self->m_madeRemoteDirs.insert(dir);
        self->StartItem(index);
    });
    if (!queued) {
        m_makingDir = false;
        m_transferRunning = false;
        FailItem(QXFormat(L"The remote folder \"%s\" could not be created.", dir));
        return false;
    }
    return true;
}

void QXTransferBatch::RunFrom(size_t index) {
    if (index >= m_upDown.GetQueueSize()) {
        FinishBatch(true);
        return;
    }
    StartItem(index);
}

void QXTransferBatch::FailItem(const QXString& text) {
    QXLogDebug(L"Transfer stopped: %s", text);
    m_transferRunning = false;
    m_transferFailed = true;
    ShowPopup();
    m_popup->SetState(QXPopWndUpDown::StateFailed, text);
}

void QXTransferBatch::FinishBatch(bool completed) {
    QXLogDebug(L"Transfer batch %s", completed ? L"finished" : L"cancelled");
    if (m_popup)
        m_popup->hide();
    bool upload = m_batchHadUpload, download = m_batchHadDownload;
    m_upDown.RemoveAll();
    m_madeRemoteDirs.clear();
    ++m_batchNumber;
    m_makingDir = false;
    m_currentIndex = 0;
    m_transferRunning = m_transferFailed = m_cancelRequested = false;
    m_batchHadUpload = m_batchHadDownload = false;
    m_host->OnBatchEnded(upload, download);
}

void QXTransferBatch::OnPopupAction(int action) {
    switch (action) {
    case QXPopWndUpDown::ActionRetry:
        if (m_transferFailed)
            RunFrom(m_currentIndex);
        break;
    case QXPopWndUpDown::ActionSkip:
        if (m_transferFailed)
            RunFrom(m_currentIndex + 1);
        break;
    case QXPopWndUpDown::ActionCancel:
        if (m_makingDir) {
            FinishBatch(false); // nothing runs yet: its folder's answer is dropped
        } else if (m_transferRunning) {
            // The running file stops at its next block; its End event ends the batch.
            m_cancelRequested = true;
            m_popup->SetState(QXPopWndUpDown::StateCancelling);
            QXSFTPClient::GetInstance()->Cancel(m_sessionKey, m_currentWorkID);
        } else {
            FinishBatch(false);
        }
        break;
    default:
        break;
    }
}

void QXTransferBatch::OnTransferEvent(bool upload, const QXTransferEvent& e) {
    QXUpDownItem* item = m_upDown.FindByWorkId(e.workID);
    if (!item)
        return;
    const QXString& source = upload ? item->localPath : item->remotePath;
    const QXString& dest = upload ? item->remotePath : item->localPath;
    int count = static_cast<int>(m_upDown.GetQueueSize());
    int position = static_cast<int>(m_currentIndex + 1);
    if (e.workEvent == QXSFTP_EVT_START) {
        if (m_popup)
            m_popup->SetProgress(count, position, source, dest, 0, 0);
        return;
    }
    if (e.workEvent == QXSFTP_EVT_PROCESS) {
        if (e.status == QXSFTP_STATUS_UPLOAD_PROGRESS ||
            e.status == QXSFTP_STATUS_DOWNLOAD_PROGRESS) {
            if (m_popup) {
                auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now() - m_itemStart);
                // Whole numbers: the speed never passes through the locale.
                if (elapsed.count() > kSpeedAfterMicros)
                    m_popup->SetSpeed(CQXWinUtilFunc::BytesPerSecond(
                        e.done, static_cast<uint64_t>(elapsed.count())));
                m_popup->SetProgress(count, position, source, dest, e.total, e.done);
            }
        } else if (e.status == QXSFTP_STATUS_FAILED) {
            m_lastError = e.error;
        }
        return;
    }
    if (e.workEvent != QXSFTP_EVT_END)
        return;
    if (e.status == QXSFTP_STATUS_SUCCESS) {
        m_upDown.Unlink(e.workID);
        m_transferRunning = false;
        if (m_cancelRequested)
            FinishBatch(false);
        else
            RunFrom(m_currentIndex + 1);
    } else if (e.status == QXSFTP_STATUS_FAILED) {
        m_upDown.Unlink(e.workID);
        QXString text = m_lastError.IsEmpty() ? QXString(L"The transfer failed.") : m_lastError;
        QXLogDebug(L"%s", text);
        m_transferRunning = false;
        if (m_cancelRequested)
            FinishBatch(false);
        else
            FailItem(QXFormat(L"%s: %s", item->fileName, text));
    }
}
