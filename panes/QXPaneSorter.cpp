#include "QXPaneSorter.h"

#include "QXQtText.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>

QXPaneSorter::QXPaneSorter() {
    // The "C" locale compares code points and has no numeric mode; a user who runs
    // without a locale still expects "file2" before "file10".
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    m_collator = QCollator(locale);
    m_collator.setNumericMode(true);
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
}

void QXPaneSorter::SetColumn(int column, bool descending) {
    m_column = column >= 0 && column < kColumns ? column : ByName;
    m_descending = descending;
}

void QXPaneSorter::Click(int column) {
    if (column == m_column)
        m_descending = !m_descending;
    else
        SetColumn(column, false);
}

int QXPaneSorter::CompareNames(const QString& a, const QString& b) const {
    return CompareNames(a, b, nullptr, nullptr);
}

int QXPaneSorter::CompareNames(const QString& a, const QString& b, const QCollatorSortKey* keyA,
                               const QCollatorSortKey* keyB) const {
    int c = keyA && keyB ? keyA->compare(*keyB) : m_collator.compare(a, b);
    // Names equal to the collator ("a" and "A") still get a fixed order.
    return c != 0 ? c : QString::compare(a, b);
}

bool QXPaneSorter::Less(const Key& a, const Key& b) const {
    if (a.folder != b.folder)
        return a.folder; // folders first in both directions
    int c = 0;
    switch (m_column) {
    case ByExt:
        c = CompareNames(a.ext, b.ext, a.extKey, b.extKey);
        break;
    case BySize:
        c = a.size < b.size ? -1 : a.size > b.size ? 1 : 0;
        break;
    case ByTime:
        c = a.mtime < b.mtime ? -1 : a.mtime > b.mtime ? 1 : 0;
        break;
    default: // ByName: the tie-break below
        break;
    }
    if (c == 0)
        c = CompareNames(a.name, b.name, a.nameKey, b.nameKey);
    return m_descending ? c > 0 : c < 0;
}

std::vector<size_t> QXPaneSorter::Order(const std::vector<Key>& keys) const {
    // The keys stay put; only their places move.
    std::vector<size_t> order(keys.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [this, &keys](size_t a, size_t b) { return Less(keys[a], keys[b]); });
    return order;
}

QXString QXPaneSorter::ToText() const {
    return QXFormat(L"%d`%d", m_column, m_descending ? 1 : 0);
}

void QXPaneSorter::FromText(const QXString& text) {
    QStringList parts = QXToQString(text).split(QLatin1Char('`'));
    if (parts.size() != 2)
        return;
    bool okColumn = false, okOrder = false;
    int column = parts[0].toInt(&okColumn);
    int order = parts[1].toInt(&okOrder);
    if (okColumn && okOrder && column >= 0 && column < kColumns && (order == 0 || order == 1))
        SetColumn(column, order == 1);
}
