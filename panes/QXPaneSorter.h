#pragma once
// QXPaneSorter: the order of a pane's rows. Folders always come before files;
// within each group rows are ordered by the chosen column (name, extension, size
// or modification time, ties broken by name) in the user's locale collation with
// numbers compared by value ("file2" before "file10"), ascending or descending.
// The choice is written as "column`order" text for the session's INI. Names compare
// fastest through collation keys made once per name (SortKey). UI thread.

#include "QXString.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QString>

#include <cstdint>
#include <vector>

class QXPaneSorter {
public:
    // The columns rows are sorted by (the panes' list columns).
    enum Column { ByName = 0, ByExt = 1, BySize = 2, ByTime = 3 };
    static constexpr int kColumns = 4;

    // What a row is sorted by.
    struct Key {
        bool folder = false;
        QString name;
        QString ext;
        uint64_t size = 0;
        int64_t mtime = 0; // seconds since the epoch (or any value that grows with time)
        // Collation keys of name and ext made by this sorter's SortKey (not owned):
        // when both sides have one they are compared instead of the strings, in the
        // same order.
        const QCollatorSortKey* nameKey = nullptr;
        const QCollatorSortKey* extKey = nullptr;
    };

    QXPaneSorter();

    void SetColumn(int column, bool descending);
    int Column() const { return m_column; }
    bool Descending() const { return m_descending; }
    // A header click: the same column again reverses, another one sorts ascending.
    void Click(int column);

    // Strict weak order for the current column and direction.
    bool Less(const Key& a, const Key& b) const;
    // The indexes of `keys` in that order; equal keys keep theirs.
    std::vector<size_t> Order(const std::vector<Key>& keys) const;
    int CompareNames(const QString& a, const QString& b) const;
    QCollatorSortKey SortKey(const QString& s) const { return m_collator.sortKey(s); }

    // "0`0": column, then 1 for descending. Unknown text leaves the default (name up).
    QXString ToText() const;
    void FromText(const QXString& text);

private:
    int CompareNames(const QString& a, const QString& b, const QCollatorSortKey* keyA,
                     const QCollatorSortKey* keyB) const;

    QCollator m_collator;
    int m_column = ByName;
    bool m_descending = false;
};
