/*
 * Shows the files of the session window's transfer batches as table rows and keeps them in step
 * with the batch's signals. Each row is tagged with the batch number it came from, and m_current
 * maps queue indexes of the current batch to row numbers, so signals about an ended batch find no
 * row. Progress updates only mark rows dirty and arm a single-shot timer; Flush then sends one
 * dataChanged for all of them. When a batch ends, its unfinished rows become Cancelled and the
 * batch number advances, while the rows themselves stay.
 */
#include "QXTransferQueueModel.h"

#include "QXQtText.h"
#include "QXTransferFormat.h"
#include "QXWinUtilFunc.h"

#include <algorithm>

// Without a batch the model stays empty, and RetryRow and RemoveRow only ever act on rows that are
// already there.
QXTransferQueueModel::QXTransferQueueModel(QXTransferBatch* batch, QObject* parent)
    : QAbstractTableModel(parent), m_batch(batch) {
    // Single-shot, and started only when it is idle, so a stream of progress reaches the view at
    // most once per kFlushMs rather than once per signal.
    m_flush.setSingleShot(true);
    m_flush.setInterval(kFlushMs);
    connect(&m_flush, &QTimer::timeout, this, &QXTransferQueueModel::Flush);
    if (!batch)
        return;
    connect(batch, &QXTransferBatch::itemsQueued, this, &QXTransferQueueModel::OnItemsQueued);
    connect(batch, &QXTransferBatch::itemStateChanged, this, &QXTransferQueueModel::OnItemState);
    connect(batch, &QXTransferBatch::itemProgress, this, &QXTransferQueueModel::OnItemProgress);
    connect(batch, &QXTransferBatch::batchEnded, this, &QXTransferQueueModel::OnBatchEnded);
}

int QXTransferQueueModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int QXTransferQueueModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColCount;
}

namespace {

QString StateText(int state) {
    switch (state) {
    case QXTransferBatch::Queued:
        return QStringLiteral("Queued");
    case QXTransferBatch::Running:
        return QStringLiteral("Running");
    case QXTransferBatch::Done:
        return QStringLiteral("Done");
    case QXTransferBatch::Failed:
        return QStringLiteral("Failed");
    case QXTransferBatch::Skipped:
        return QStringLiteral("Skipped");
    case QXTransferBatch::Cancelled:
        return QStringLiteral("Cancelled");
    default:
        return QString();
    }
}

} // namespace

// Only the state column has a tooltip, and only when the row carries an error.
QVariant QXTransferQueueModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size()))
        return QVariant();
    const Row& r = m_rows[static_cast<size_t>(index.row())];
    bool running = r.state == QXTransferBatch::Running;
    if (role == Qt::ToolTipRole && index.column() == ColState && !r.error.isEmpty())
        return r.error;
    // Size, Progress, Speed and Time left are right-aligned; these are the columns that lie
    // between ColSize and ColState.
    if (role == Qt::TextAlignmentRole && index.column() >= ColSize && index.column() < ColState)
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (index.column()) {
    case ColDirection:
        return r.item.upload ? QStringLiteral("Upload") : QStringLiteral("Download");
    case ColLocal:
        return QXToQString(r.item.localPath);
    case ColRemote:
        return QXToQString(r.item.remotePath);
    // A Done file is given a size even when its total is 0; other rows show a size only once
    // progress has reported a total.
    case ColSize:
        return r.total || r.state == QXTransferBatch::Done
                   ? QXToQString(CQXWinUtilFunc::FormatByteSize(r.total))
                   : QString();
    case ColProgress:
        if (r.state == QXTransferBatch::Done)
            return QStringLiteral("100%");
        // Integer percent, for example 512 of 2048 bytes gives 25%; with no total yet the cell is
        // blank.
        return r.total ? QStringLiteral("%1%").arg(r.done * 100 / r.total) : QString();
    case ColSpeed:
        // Speed is shown only while running and after some time has been measured; a row that has
        // just started has elapsedMicros 0.
        if (!running || r.elapsedMicros <= 0)
            return QString();
        return QXToQString(
            QXFormat(L"%s/s", CQXWinUtilFunc::FormatByteSize(CQXWinUtilFunc::BytesPerSecond(
                                  r.done, static_cast<uint64_t>(r.elapsedMicros)))));
    case ColTimeLeft:
        return running
                   ? QXToQString(QXTimeLeftText(QXSecondsLeft(r.total, r.done, r.elapsedMicros)))
                   : QString();
    case ColState:
        return r.error.isEmpty() ? StateText(r.state)
                                 : QStringLiteral("%1: %2").arg(StateText(r.state), r.error);
    default:
        return QVariant();
    }
}

QVariant QXTransferQueueModel::headerData(int section, Qt::Orientation orientation,
                                          int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    static const char* const names[ColCount] = {"Direction", "Local", "Remote",    "Size",
                                                "Progress",  "Speed", "Time left", "State"};
    return section >= 0 && section < ColCount ? QString::fromLatin1(names[section]) : QVariant();
}

// Returns -1 for any row outside the table, and the callers use that as "no such row".
int QXTransferQueueModel::StateAt(int row) const {
    return row >= 0 && row < static_cast<int>(m_rows.size())
               ? m_rows[static_cast<size_t>(row)].state
               : -1;
}

QString QXTransferQueueModel::ErrorAt(int row) const {
    return row >= 0 && row < static_cast<int>(m_rows.size())
               ? m_rows[static_cast<size_t>(row)].error
               : QString();
}

// Failed is not finished here, so ClearFinished keeps failed rows for Retry or Remove.
bool QXTransferQueueModel::Finished(int state) const {
    return state == QXTransferBatch::Done || state == QXTransferBatch::Skipped ||
           state == QXTransferBatch::Cancelled;
}

bool QXTransferQueueModel::RetryRow(int row) {
    if (StateAt(row) != QXTransferBatch::Failed || !m_batch)
        return false;
    const Row& r = m_rows[static_cast<size_t>(row)];
    // RetryFailed is asked only while the row still belongs to the running batch.
    if (r.batch == m_batchNumber && m_batch->RetryFailed(r.index))
        return true;
    // Its batch has moved on (or ended): the file goes to the end of the queue as a
    // new one, and this row makes way for it.
    QXUpDownItem item = r.item;
    RemoveAt(row);
    m_batch->Requeue(item);
    return true;
}

bool QXTransferQueueModel::RemoveRow(int row) {
    int state = StateAt(row);
    // Rows that are queued or running cannot be removed, and neither can a row number with no row.
    if (state < 0 || state == QXTransferBatch::Queued || state == QXTransferBatch::Running)
        return false;
    const Row& r = m_rows[static_cast<size_t>(row)];
    if (state == QXTransferBatch::Failed && r.batch == m_batchNumber && m_batch) {
        // Batch and index are copied out because SkipFailed may end the batch and change the rows,
        // so r may no longer be valid afterwards.
        unsigned batch = r.batch;
        size_t index = r.index;
        // The batch goes on without it (and may end at once).
        m_batch->SkipFailed(index);
        // The row is found again by its batch and queue index instead of by the old row number; if
        // no row matches, nothing is left to remove.
        auto it = std::find_if(m_rows.begin(), m_rows.end(),
                               [&](const Row& x) { return x.batch == batch && x.index == index; });
        if (it == m_rows.end())
            return true;
        row = static_cast<int>(it - m_rows.begin());
    }
    RemoveAt(row);
    return true;
}

void QXTransferQueueModel::ClearFinished() {
    // Runs from the last row to the first, so removing a row never shifts a row that has not been
    // checked yet.
    for (int row = static_cast<int>(m_rows.size()) - 1; row >= 0; --row)
        if (Finished(m_rows[static_cast<size_t>(row)].state))
            RemoveAt(row);
}

// The erase moves every later row up by one, so m_current has to be rebuilt before the view is
// told that the removal is over.
void QXTransferQueueModel::RemoveAt(int row) {
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.erase(m_rows.begin() + row);
    Reindex();
    endRemoveRows();
}

// Only rows of the current batch number are indexed, so rows of ended batches can never be reached
// through a queue index.
void QXTransferQueueModel::Reindex() {
    m_current.clear();
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].batch == m_batchNumber)
            m_current.insert(m_rows[i].index, static_cast<int>(i));
}

int QXTransferQueueModel::RowOf(size_t index) const {
    return m_current.value(index, -1);
}

// first is the queue index of the first new item; for example, with a queue size of 5 and first 3,
// two rows are appended for indexes 3 and 4.
void QXTransferQueueModel::OnItemsQueued(qulonglong first) {
    if (!m_batch)
        return;
    const QXUpDownMngr& queue = m_batch->GetQueue();
    size_t count = queue.GetQueueSize();
    // A first index at or past the queue size adds nothing and emits nothing.
    if (first >= count)
        return;
    int from = static_cast<int>(m_rows.size());
    beginInsertRows(QModelIndex(), from, from + static_cast<int>(count - first) - 1);
    for (size_t i = first; i < count; ++i) {
        Row r;
        r.batch = m_batchNumber;
        r.index = i;
        // Only the item's paths, name, target folder, enabled flag and direction are copied; a
        // missing item still gets a row, with default fields.
        if (const QXUpDownItem* item = queue.GetItemAt(i)) {
            r.item.localPath = item->localPath;
            r.item.remotePath = item->remotePath;
            r.item.fileName = item->fileName;
            r.item.targetDir = item->targetDir;
            r.item.enabled = item->enabled;
            r.item.upload = item->upload;
        }
        m_current.insert(i, static_cast<int>(m_rows.size()));
        m_rows.push_back(std::move(r));
    }
    endInsertRows();
    emit filesQueued();
}

void QXTransferQueueModel::OnItemState(qulonglong index, int state, const QString& error) {
    int row = RowOf(index);
    if (row < 0)
        return;
    Row& r = m_rows[static_cast<size_t>(row)];
    r.state = state;
    // An error is kept only for Failed; any other state clears an earlier error, for example after
    // a retry.
    r.error = state == QXTransferBatch::Failed ? error : QString();
    // Entering Running resets the clock and the byte count, so speed and time left are measured
    // from this run only.
    if (state == QXTransferBatch::Running) {
        r.started = std::chrono::steady_clock::now();
        r.done = 0;
        r.elapsedMicros = 0;
    }
    // The row is sent in full below, so a pending flush for it is no longer needed.
    r.dirty = false;
    emit dataChanged(this->index(row, 0), this->index(row, ColCount - 1));
}

void QXTransferQueueModel::OnItemProgress(qulonglong index, quint64 total, quint64 done) {
    int row = RowOf(index);
    if (row < 0)
        return;
    Row& r = m_rows[static_cast<size_t>(row)];
    r.total = total;
    r.done = done;
    // Elapsed time is measured at each progress signal from when the row last entered Running; it
    // is not measured at display time.
    r.elapsedMicros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - r.started)
                          .count();
    r.dirty = true;
    if (!m_flush.isActive())
        m_flush.start();
}

void QXTransferQueueModel::Flush() {
    m_flush.stop();
    // All dirty rows go out in one dataChanged covering the first through the last dirty row,
    // columns Size to Time left; clean rows in between are repainted as well.
    int first = -1, last = -1;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (!m_rows[i].dirty)
            continue;
        m_rows[i].dirty = false;
        if (first < 0)
            first = static_cast<int>(i);
        last = static_cast<int>(i);
    }
    if (first >= 0)
        emit dataChanged(index(first, ColSize), index(last, ColTimeLeft));
}

void QXTransferQueueModel::OnBatchEnded() {
    // Pending progress goes out before the batch number changes.
    Flush();
    // What never ran or was cut off belongs to a cancelled batch.
    for (auto it = m_current.begin(); it != m_current.end(); ++it) {
        Row& r = m_rows[static_cast<size_t>(it.value())];
        if (r.state == QXTransferBatch::Queued || r.state == QXTransferBatch::Running) {
            r.state = QXTransferBatch::Cancelled;
            emit dataChanged(index(it.value(), 0), index(it.value(), ColCount - 1));
        }
    }
    // The next batch's rows get a new number, and with m_current empty, late signals for old
    // indexes are ignored.
    ++m_batchNumber;
    m_current.clear();
}
