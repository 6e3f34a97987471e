#pragma once
// CQXPopWndLst: the small pop-up list of sub-folder names under the path caption.
// Choosing an entry, clicking outside it, or its closing by any other way dismisses
// it and hands the chosen index (-1 for none) to its delegate. UI thread only.

#include "QXContainers.h"
#include "QXString.h"

#include <QRect>
#include <QWidget>

class IQXPopupWndDelegate {
public:
    virtual void OnPopupResult(int index) = 0;

protected:
    ~IQXPopupWndDelegate() = default;
};

struct _tag_PopListItem {
    QXString text;
    QRect rect;
    int index = 0;
    int state = 0; // 0 normal, 1 hovered, 2 pressed
};

class CQXPopWndLst : public QWidget {
    Q_OBJECT
public:
    static constexpr int kEntryHeight = 22;

    CQXPopWndLst(IQXPopupWndDelegate* delegate, QWidget* owner);
    ~CQXPopWndLst() override;

    // Shows the names at (x, y) screen position with that size, or hides the list.
    void Show(bool show, const QXStringArray& names, int x, int y, int width, int height);
    bool IsShown() const { return m_shown; }
    const QXArray<_tag_PopListItem*>& GetEntries() const { return m_entries; }
    // Where entry `index` is, in the list's coordinates.
    QRect EntryRect(int index) const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    int EntryAt(const QPoint& pos) const;
    void Dismiss();
    void ClearEntries();

    QXArray<_tag_PopListItem*> m_entries;
    IQXPopupWndDelegate* m_delegate;
    int m_chosen = -1;
    bool m_shown = false;
};
