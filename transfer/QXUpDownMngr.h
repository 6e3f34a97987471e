#pragma once
// QXUpDownMngr: the queue of the current transfer batch: items by ID, their order,
// and the engine work item that runs each one. The session window's thread is the
// only one that touches it (engine events are posted there first), so it has no lock.

#include "QXContainers.h"
#include "QXString.h"
#include "QXUpDownItem.h"

class QXUpDownMngr {
public:
    QXUpDownMngr() = default;
    virtual ~QXUpDownMngr() { RemoveAll(); }
    QXUpDownMngr(const QXUpDownMngr&) = delete;
    QXUpDownMngr& operator=(const QXUpDownMngr&) = delete;

    // False (nothing stored, the caller keeps the item) when the ID is taken.
    bool Add(const QXString& itemID, QXUpDownItem* item);
    QXUpDownItem* GetItemAt(size_t index) const;
    QXString GetIdAt(size_t index) const;
    // Keeps an existing pair; an empty work item ID is never stored.
    void Link(const QXString& workID, const QXString& itemID);
    void Unlink(const QXString& workID);
    QXUpDownItem* FindByWorkId(const QXString& workID) const;
    void RemoveAll();

    size_t GetQueueSize() const { return m_queue.GetCount(); }
    const QXArray<QXString>& GetQueue() const { return m_queue; }
    bool Contains(const QXString& itemID) const { return m_items.Contains(itemID); }

private:
    QXMap<QXString, QXUpDownItem*> m_items;
    QXArray<QXString> m_queue;
    QXMap<QXString, QXString> m_work;
};
