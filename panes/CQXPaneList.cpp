/*
 * Ties a tree widget's drag and drop to its pane: a drag start is handed to the pane, and each
 * drag move and drop is answered by asking the pane about the mime data and the top-level row
 * under the pointer.
 */
#include "CQXPaneList.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>

CQXPaneList::CQXPaneList(IQXPaneDragDrop* pane, QWidget* parent)
    : QTreeWidget(parent), m_pane(pane) {
    setDragEnabled(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::CopyAction);
    setDropIndicatorShown(false);
}

int CQXPaneList::RowAt(const QPoint& pos) const {
    QTreeWidgetItem* item = itemAt(pos);
    // Empty space gives -1, and so does a row that is not a top-level item.
    return item ? indexOfTopLevelItem(item) : -1;
}

void CQXPaneList::startDrag(Qt::DropActions) {
    m_pane->StartDrag();
}

void CQXPaneList::dragEnterEvent(QDragEnterEvent* e) {
    // An enter is answered as a move, so a drag the pane would refuse is refused from its first
    // event.
    dragMoveEvent(e);
}

void CQXPaneList::dragMoveEvent(QDragMoveEvent* e) {
    // The row under the pointer may change the answer (a folder row of this pane).
    if (m_pane->AcceptsDrop(e->mimeData(), RowAt(e->position().toPoint()))) {
        e->setDropAction(Qt::CopyAction);
        e->accept();
    } else {
        e->ignore();
    }
}

void CQXPaneList::dropEvent(QDropEvent* e) {
    if (m_pane->Drop(e->mimeData(), RowAt(e->position().toPoint()))) {
        e->setDropAction(Qt::CopyAction);
        e->accept();
    } else {
        e->ignore();
    }
}
