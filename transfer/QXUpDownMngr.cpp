/*
 * Keeps the batch in three tables: items by ID, the order of IDs in the queue, and engine work
 * item ID to item ID. Items are owned here and deleted only by RemoveAll, which the destructor
 * also calls.
 */
#include "QXUpDownMngr.h"

// A null item or an ID already present stores nothing and returns false, so the caller still owns
// the item.
bool QXUpDownMngr::Add(const QXString& itemID, QXUpDownItem* item) {
    if (!item || m_items.Contains(itemID))
        return false;
    m_items.SetAt(itemID, item);
    m_queue.Add(itemID);
    return true;
}

// The index is a queue position; the item is found through the ID stored there, and stays null if
// no item has that ID.
QXUpDownItem* QXUpDownMngr::GetItemAt(size_t index) const {
    if (index >= m_queue.GetCount())
        return nullptr;
    QXUpDownItem* item = nullptr;
    m_items.Lookup(m_queue[index], item);
    return item;
}

QXString QXUpDownMngr::GetIdAt(size_t index) const {
    if (index >= m_queue.GetCount())
        return QXString(L"");
    return m_queue[index];
}

void QXUpDownMngr::Link(const QXString& workID, const QXString& itemID) {
    if (workID.IsEmpty() || m_work.Contains(workID))
        return;
    m_work.SetAt(workID, itemID);
}

void QXUpDownMngr::Unlink(const QXString& workID) {
    m_work.RemoveKey(workID);
}

// Two lookups, work item ID to item ID and then item ID to item; null when either one is missing.
QXUpDownItem* QXUpDownMngr::FindByWorkId(const QXString& workID) const {
    QXString itemID;
    if (workID.IsEmpty() || !m_work.Lookup(workID, itemID))
        return nullptr;
    QXUpDownItem* item = nullptr;
    m_items.Lookup(itemID, item);
    return item;
}

void QXUpDownMngr::RemoveAll() {
    // Items are freed before the tables are cleared, so no queue entry or work link is left
    // pointing at a freed item.
    for (auto& pair : m_items)
        delete pair.second;
    m_items.RemoveAll();
    m_queue.RemoveAll();
    m_work.RemoveAll();
}
