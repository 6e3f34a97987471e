#pragma once
// CQXPopWndLst: the small pop-up list of sub-folder names under the path caption.
// It never grows past the screen it opens on: a long list scrolls (wheel, arrow
// keys, Page Up/Down, Home/End) and Enter chooses the highlighted entry.
// Choosing an entry, clicking outside it, Escape, or its closing by any other way
// dismisses it and hands the chosen index (-1 for none) to its delegate. UI thread only.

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
    // The size is cut to the screen's work area and the list moved to stay on it.
    void Show(bool show, const QXStringArray& names, int x, int y, int width, int height);
    bool IsShown() const { return m_shown; }
    const QXArray<_tag_PopListItem*>& GetEntries() const { return m_entries; }
    // Where entry `index` is, in the list's coordinates (after scrolling).
    QRect EntryRect(int index) const;
    int ScrollOffset() const { return m_scroll; }
    // The entry the keys move (hovered), -1 for none.
    int Current() const { return m_current; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    int EntryAt(const QPoint& pos) const;
    int ContentHeight() const;
    void ScrollTo(int offset);
    // Highlights the entry and scrolls it into view.
    void SetCurrent(int index);
    void Dismiss();
    void ClearEntries();

    QXArray<_tag_PopListItem*> m_entries;
    IQXPopupWndDelegate* m_delegate;
    int m_chosen = -1;
    bool m_shown = false;
    int m_scroll = 0; // pixels scrolled from the top
    int m_current = -1;
};
