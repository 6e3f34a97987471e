/*
 * Shows the batch's queue in a table through QXTransferQueueModel, with a row of buttons that act
 * on the batch or on the selected rows. Pause and Cancel go straight to the batch. Retry and
 * Remove go through the model row by row. Hide and the model's filesQueued are passed on as the
 * panel's own signals. The buttons' enabled states are recomputed whenever the model's data or
 * rows, the selection, the paused state or the batch's end changes.
 */
#include "QXTransferPanel.h"

#include "QXTransferBatch.h"
#include "QXTransferQueueModel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

QXTransferPanel::QXTransferPanel(QXTransferBatch* batch, QWidget* parent)
    : QWidget(parent), m_batch(batch) {
    setObjectName(QStringLiteral("QXTransferPanel"));
    m_model = new QXTransferQueueModel(batch, this);
    m_view = new QTableView(this);
    m_view->setModel(m_model);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setWordWrap(false);
    m_view->setTextElideMode(Qt::ElideMiddle);
    m_view->verticalHeader()->hide();
    m_view->verticalHeader()->setDefaultSectionSize(m_view->fontMetrics().height() + 6);
    QHeaderView* header = m_view->horizontalHeader();
    header->setHighlightSections(false);
    // The paths share what the figures leave; the state column takes the rest.
    const int widths[QXTransferQueueModel::ColCount] = {70, 0, 0, 70, 62, 80, 66, 150};
    for (int c = 0; c < QXTransferQueueModel::ColCount; ++c) {
        if (widths[c])
            m_view->setColumnWidth(c, widths[c]);
        else
            header->setSectionResizeMode(c, QHeaderView::Stretch);
    }

    // labels[b] is read by button value, so this order must follow the enum from ButtonPause to
    // ButtonHide.
    static const char* const labels[] = {"Pause",  "Cancel",         "Retry",
                                         "Remove", "Clear Finished", "Hide"};
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    for (int b = ButtonPause; b <= ButtonHide; ++b) {
        m_buttons[b] = new QPushButton(QString::fromLatin1(labels[b]), this);
        m_buttons[b]->setFocusPolicy(Qt::TabFocus);
        // The stretch before Hide pushes it to the right end of the row.
        if (b == ButtonHide)
            buttons->addStretch(1);
        buttons->addWidget(m_buttons[b]);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    layout->addLayout(buttons);
    layout->addWidget(m_view, 1);

    connect(m_buttons[ButtonPause], &QPushButton::clicked, this,
            [this]() { m_batch->SetPaused(!m_batch->IsPaused()); });
    connect(m_buttons[ButtonCancel], &QPushButton::clicked, this,
            [this]() { m_batch->CancelBatch(); });
    connect(m_buttons[ButtonRetry], &QPushButton::clicked, this,
            [this]() { ForSelected([this](int row) { m_model->RetryRow(row); }); });
    connect(m_buttons[ButtonRemove], &QPushButton::clicked, this,
            [this]() { ForSelected([this](int row) { m_model->RemoveRow(row); }); });
    connect(m_buttons[ButtonClear], &QPushButton::clicked, this,
            [this]() { m_model->ClearFinished(); });
    connect(m_buttons[ButtonHide], &QPushButton::clicked, this, &QXTransferPanel::hideRequested);
    // The panel asks to be shown whenever the model reports newly queued files.
    connect(m_model, &QXTransferQueueModel::filesQueued, this, &QXTransferPanel::showRequested);

    auto update = [this]() { UpdateButtons(); };
    connect(m_model, &QAbstractItemModel::dataChanged, this, update);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, update);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, update);
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this, update);
    connect(batch, &QXTransferBatch::pausedChanged, this, update);
    connect(batch, &QXTransferBatch::batchEnded, this, update);
    UpdateButtons();
}

// Returns null for any value outside the button range.
QPushButton* QXTransferPanel::GetButton(int button) const {
    return button >= ButtonPause && button <= ButtonHide ? m_buttons[button] : nullptr;
}

// Rows are handled from highest to lowest, so removing one does not shift those still to be
// handled. Example: selected rows 1, 4 and 2 are handled as 4, 2, 1.
template <class F> void QXTransferPanel::ForSelected(F act) {
    std::vector<int> rows;
    for (const QModelIndex& i : m_view->selectionModel()->selectedRows())
        rows.push_back(i.row());
    std::sort(rows.rbegin(), rows.rend());
    for (int row : rows)
        act(row);
}

void QXTransferPanel::UpdateButtons() {
    bool active = m_batch->IsActive();
    m_buttons[ButtonPause]->setText(m_batch->IsPaused() ? QStringLiteral("Resume")
                                                        : QStringLiteral("Pause"));
    // Pause and Cancel are usable only while a batch is active. Pause reads "Resume" while paused.
    m_buttons[ButtonPause]->setEnabled(active);
    m_buttons[ButtonCancel]->setEnabled(active);
    bool failed = false, removable = false;
    for (const QModelIndex& i : m_view->selectionModel()->selectedRows()) {
        int state = m_model->StateAt(i.row());
        failed = failed || state == QXTransferBatch::Failed;
        // Remove is enabled when any selected row is neither Queued nor Running. A negative state
        // from the model counts as not removable.
        removable = removable || (state != QXTransferBatch::Queued &&
                                  state != QXTransferBatch::Running && state >= 0);
    }
    m_buttons[ButtonRetry]->setEnabled(failed);
    m_buttons[ButtonRemove]->setEnabled(removable);
}
