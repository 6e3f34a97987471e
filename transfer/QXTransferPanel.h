#pragma once
// QXTransferPanel: the transfer queue pane of the session window: the table of the
// batch's files (QXTransferQueueModel) and its buttons: Pause / Resume the batch
// (paused, no further file starts), Cancel it, Retry or Remove the selected failed
// files, Clear the finished ones, Hide the pane. UI thread only.

#include <QWidget>

class QPushButton;
class QTableView;
class QXTransferBatch;
class QXTransferQueueModel;

class QXTransferPanel : public QWidget {
    Q_OBJECT
public:
    enum Button {
        ButtonPause = 0,
        ButtonCancel,
        ButtonRetry,
        ButtonRemove,
        ButtonClear,
        ButtonHide
    };

    QXTransferPanel(QXTransferBatch* batch, QWidget* parent);

    QXTransferQueueModel* GetModel() const { return m_model; }
    QTableView* GetView() const { return m_view; }
    QPushButton* GetButton(int button) const;

signals:
    // A batch took files: the window shows the pane.
    void showRequested();
    void hideRequested();

private:
    void UpdateButtons();
    // Runs `act` on each selected row, from the last up (rows may go).
    template <class F> void ForSelected(F act);

    QXTransferBatch* m_batch;
    QXTransferQueueModel* m_model;
    QTableView* m_view;
    QPushButton* m_buttons[ButtonHide + 1] = {};
};
