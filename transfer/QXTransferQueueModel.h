#pragma once
// QXTransferQueueModel: the rows of the transfer queue panel: every file of the
// session window's batches (queued, running, done, failed, skipped, cancelled) with
// its direction, paths, size, progress, speed and time left. It follows the batch's
// signals; progress reaches the view at most a few times a second whatever the
// engine sends. Rows of ended batches stay until removed. Failed rows can be run
// again (answering the batch when it waits at that file, otherwise queued again as
// a new file) or removed. UI thread only.

#include "QXTransferBatch.h"
#include "QXUpDownItem.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <vector>

class QXTransferQueueModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        ColDirection = 0,
        ColLocal,
        ColRemote,
        ColSize,
        ColProgress,
        ColSpeed,
        ColTimeLeft,
        ColState,
        ColCount
    };
    // How often, at most, progress reaches the view.
    static constexpr int kFlushMs = 250;

    explicit QXTransferQueueModel(QXTransferBatch* batch, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // QXTransferBatch::ItemState of a row; -1 for no row.
    int StateAt(int row) const;
    QString ErrorAt(int row) const;
    // A failed row runs again; false when the row is not a failed one.
    bool RetryRow(int row);
    // A row that does not run or wait is taken out (a failed one is skipped first).
    bool RemoveRow(int row);
    // Every row that has ended (done, skipped, cancelled) is taken out.
    void ClearFinished();
    // Progress not shown yet goes out now.
    void Flush();

signals:
    // A batch took new files: the panel shows itself.
    void filesQueued();

private:
    struct Row {
        unsigned batch = 0; // which batch of this model's life
        size_t index = 0;   // the queue index in that batch
        QXUpDownItem item;
        uint64_t total = 0;
        uint64_t done = 0;
        int state = QXTransferBatch::Queued;
        QString error;
        std::chrono::steady_clock::time_point started;
        int64_t elapsedMicros = 0; // at the last progress
        bool dirty = false;
    };

    void OnItemsQueued(qulonglong first);
    void OnItemState(qulonglong index, int state, const QString& error);
    void OnItemProgress(qulonglong index, quint64 total, quint64 done);
    void OnBatchEnded();
    int RowOf(size_t index) const;
    void RemoveAt(int row);
    void Reindex();
    bool Finished(int state) const;

    QPointer<QXTransferBatch> m_batch;
    std::vector<Row> m_rows;
    unsigned m_batchNumber = 0;
    QHash<qulonglong, int> m_current; // queue index of the running batch to row
    QTimer m_flush;
};
