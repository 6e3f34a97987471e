/*
 * Keeps one lazily created registry that maps each session key to a heap-allocated frame item and
 * deletes those items on Unregister and in its destructor. Register refuses a null item or a key
 * already open, and lookups of an unknown key give null. GetWindows collects the windows still
 * alive, and HasRunningTransfers asks each of them according to its concrete type.
 */
#include "CFrameCliMng.h"

#include "CQXSessionPlaceholderWnd.h"
#include "CSessionFrame.h"

CFrameCliMng* CFrameCliMng::GetInstance() {
    static CFrameCliMng* instance = new CFrameCliMng();
    return instance;
}

CFrameCliMng::~CFrameCliMng() {
    for (auto& entry : m_items)
        delete entry.second;
}

bool CFrameCliMng::Register(const QXString& key, CSessionFrameItem* item) {
    // IsOpen also treats a key stored with a null item as free, so SetAt then replaces that entry.
    if (!item || IsOpen(key))
        return false;
    m_items.SetAt(key, item);
    return true;
}

void CFrameCliMng::Unregister(const QXString& key) {
    auto it = m_items.find(key);
    if (it == m_items.end())
        return;
    delete it->second;
    m_items.erase(it);
}

bool CFrameCliMng::IsOpen(const QXString& key) const {
    CSessionFrameItem* item = nullptr;
    // Lookup fails for an absent key, and a present key with a null item is not open either.
    return m_items.Lookup(key, item) && item;
}

CSessionFrameItem* CFrameCliMng::GetItem(const QXString& key) const {
    CSessionFrameItem* item = nullptr;
    m_items.Lookup(key, item);
    return item;
}

QXArray<QWidget*> CFrameCliMng::GetWindows() const {
    QXArray<QWidget*> windows;
    for (const auto& entry : m_items) {
        // m_pWnd is a QPointer, so a window that is already destroyed is skipped instead of being
        // returned.
        if (entry.second && entry.second->m_pWnd)
            windows.Add(entry.second->m_pWnd.data());
    }
    return windows;
}

bool CFrameCliMng::HasRunningTransfers() const {
    for (QWidget* wnd : GetWindows()) {
        if (auto* frame = qobject_cast<CSessionFrame*>(wnd)) {
            // A session frame counts with a running transfer or any queued up/down job, a
            // placeholder reports its own flag, and any other widget type is not counted.
            if (frame->IsTransferRunning() || frame->GetUpDownMngr().GetQueueSize() > 0)
                return true;
        } else if (auto* placeholder = qobject_cast<CQXSessionPlaceholderWnd*>(wnd)) {
            if (placeholder->HasRunningTransfers())
                return true;
        }
    }
    return false;
}
