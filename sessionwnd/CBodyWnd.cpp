/*
 * Builds the session window's body: a splitter holding a placeholder area on the left and the
 * remote view on the right, and the constructor then swaps in a CLocalView. The saved local width
 * is applied once, at the first resize with a real width; until then GetLocalPaneWidth reports the
 * saved value. As the pane host, each call is forwarded to a pane or to the frame, and does
 * nothing when the target is null.
 */
#include "CBodyWnd.h"

#include "CFlatSplitterWnd.h"
#include "CLocalView.h"
#include "CRemoteView.h"
#include "QXFrameRequests.h"
#include "QXQuestionQueue.h"

#include <QResizeEvent>

namespace {

// The local pane's width when the session has none saved.
constexpr int kDefaultLocalWidth = 445;

} // namespace

CBodyWnd::CBodyWnd(IQXBodyHost* frame, SessionInfo* info, QWidget* parent)
    : QWidget(parent), m_frame(frame), m_info(info) {
    setObjectName(QStringLiteral("BodyArea"));
    m_splitter = new CFlatSplitterWnd(this);
    auto* localArea = new QWidget(m_splitter);
    localArea->setObjectName(QStringLiteral("LocalPaneArea"));
    m_splitter->addWidget(localArea);
    m_remotePane = new CRemoteView(m_splitter);
    m_splitter->addWidget(m_remotePane);
    // The local column keeps its width when the body resizes; the remote pane takes the rest.
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_remotePane->SetSessionInfo(info);
    m_remotePane->SetHost(this);
    auto* local = new CLocalView;
    // The pane gets the session and the host before InitPath runs.
    SetLocalPane(local);
    local->InitPath();
}

void CBodyWnd::SetLocalPane(CFilePaneBase* pane) {
    if (!pane)
        return;
    // The current width is read before the swap, so the new pane inherits the old column width.
    int width = GetLocalPaneWidth();
    QWidget* old = m_splitter->widget(0);
    m_splitter->replaceWidget(0, pane);
    // Only the placeholder area is deleted here; a previously set local pane is not.
    if (old != m_localPane)
        delete old;
    m_localPane = pane;
    pane->SetSessionInfo(m_info);
    pane->SetHost(this);
    // Before the first sizing the widths are left alone, because resizeEvent will place them.
    if (m_columnsPlaced)
        m_splitter->setSizes({width, std::max(0, m_splitter->width() - width)});
}

void CBodyWnd::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // The splitter is sized by hand to fill the body.
    m_splitter->setGeometry(rect());
    // A body of width 0 cannot split, so placement waits for a real width.
    if (!m_columnsPlaced && width() > 0) {
        // The saved width of the local pane, once the body has a size to share.
        int left = m_info ? std::max(0, m_info->m_nMLRColPos) : kDefaultLocalWidth;
        // Example: body 1000 wide and saved width 445 give 445 and 555. A saved width wider than
        // the body leaves the remote pane 0.
        m_splitter->setSizes({left, std::max(0, width() - left)});
        m_columnsPlaced = true;
    }
}

int CBodyWnd::GetLocalPaneWidth() const {
    if (!m_columnsPlaced)
        return m_info ? m_info->m_nMLRColPos : 0;
    QList<int> sizes = m_splitter->sizes();
    return sizes.isEmpty() ? 0 : sizes.front();
}

void CBodyWnd::RouteCommand(int target, const QXString& command, const QXString& subCommand,
                            const char* json) {
    switch (target) {
    case TargetLocal:
        // The local pane never receives the JSON payload.
        if (m_localPane)
            m_localPane->OnPaneCommand(command, subCommand, nullptr);
        break;
    case TargetRemote:
        if (m_remotePane)
            m_remotePane->OnPaneCommand(command, subCommand, json);
        break;
    case TargetFrame:
        // Only upload, download, download-to and delete-folder reach the frame; any other frame
        // command is dropped.
        if (m_frame && (command == qxreq::kUpload || command == qxreq::kDownload ||
                        command == qxreq::kDeleteFolder || command == qxreq::kDownloadTo))
            m_frame->HandleRequest(command, subCommand, json);
        break;
    default:
        break;
    }
}

QXString CBodyWnd::GetPanePath(int target) {
    if (target == TargetLocal && m_localPane)
        return m_localPane->GetCurrentPath();
    if (target == TargetRemote && m_remotePane)
        return m_remotePane->GetCurrentPath();
    return QXString(L"");
}

QXString CBodyWnd::QueryFrameValue(const QXString& key) {
    return m_frame ? m_frame->QueryValue(key) : QXString(L"");
}

QXRemoteOps* CBodyWnd::GetRemoteOps() {
    return m_frame ? m_frame->GetRemoteOps() : nullptr;
}

void CBodyWnd::Tell(const QXString& text) {
    // Without a frame the text is dropped.
    if (m_frame)
        m_frame->Tell(text);
}

void CBodyWnd::Ask(const QXString& text, std::function<void(bool)> answered) {
    // Without a frame `answered` is never called.
    if (m_frame)
        m_frame->Ask(text, std::move(answered));
}

void CBodyWnd::QueueBox(BoxOpener open, std::function<bool()> wanted) {
    // Falls back to the base host's queuing when there is no frame or the frame has no question
    // queue.
    if (QXQuestionQueue* queue = m_frame ? m_frame->GetQuestions() : nullptr)
        queue->Post(std::move(open), std::move(wanted));
    else
        IQXPaneHost::QueueBox(std::move(open), std::move(wanted));
}
