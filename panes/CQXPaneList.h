#pragma once
// CQXPaneList: the list widget of a file pane, with the pane's drag and drop. A
// press on a row and a move start a drag of the selection (a press on empty space
// still draws a selection rectangle); the drag's data and what a drop does are the
// pane's (IQXPaneDragDrop). UI thread only.

#include <QTreeWidget>

class QMimeData;

// What a pane does with drags and drops of its list.
class IQXPaneDragDrop {
public:
    // Starts a drag of the selection (runs the drag's own event loop).
    virtual void StartDrag() = 0;
    // Whether a drop of `mime` on row `row` (-1: no row) would be taken.
    virtual bool AcceptsDrop(const QMimeData* mime, int row) const = 0;
    // Takes a drop; false when it was refused.
    virtual bool Drop(const QMimeData* mime, int row) = 0;

protected:
    ~IQXPaneDragDrop() = default;
};

class CQXPaneList : public QTreeWidget {
    Q_OBJECT
public:
    CQXPaneList(IQXPaneDragDrop* pane, QWidget* parent);

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    int RowAt(const QPoint& pos) const;

    IQXPaneDragDrop* m_pane;
};
