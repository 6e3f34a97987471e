#pragma once
// CFrameCliMng: the process-wide registry of open session windows, keyed by
// session key, so that a saved session is open in at most one window. The
// launcher registers each window it creates; the window unregisters itself when
// it closes. The registry owns its items, not the windows. UI thread only.

#include "QXContainers.h"
#include "QXString.h"

#include <QPointer>
#include <QWidget>

class CSessionFrameItem {
public:
    CSessionFrameItem(const QXString& title, const QXString& key, QWidget* wnd)
        : m_strTitle(title), m_strSessionKey(key), m_pWnd(wnd) {}
    virtual ~CSessionFrameItem() = default;

    QXString m_strTitle; // "[name][host:port][user ID]"
    QXString m_strSessionKey;
    QPointer<QWidget> m_pWnd; // the session window; null once it is gone
};

class CFrameCliMng {
public:
    static CFrameCliMng* GetInstance();
    virtual ~CFrameCliMng();

    // Takes the item when the key is free and returns true; when the key is
    // already open the registry stays as it was and the caller keeps the item.
    bool Register(const QXString& key, CSessionFrameItem* item);
    // Removes and deletes the key's item; nothing when the key is not registered.
    void Unregister(const QXString& key);
    bool IsOpen(const QXString& key) const;
    CSessionFrameItem* GetItem(const QXString& key) const;
    // The open windows, in key order.
    QXArray<QWidget*> GetWindows() const;
    size_t GetCount() const { return m_items.GetCount(); }
    // Whether a registered window is transferring files (running or queued).
    bool HasRunningTransfers() const;

private:
    CFrameCliMng() = default;
    QXMap<QXString, CSessionFrameItem*> m_items;
};
