#pragma once
// CDirCaption: the 22-pixel strip above a pane's list that shows the current path
// as clickable elements with separators between them. An element goes to its
// folder; a separator (or the "more" button that stands for the leading part of a
// path too long for the strip) opens a list of the sub-folders of the folder on
// its left. The local kind (QXPaneKind) lists those folders itself; the remote kind
// posts the pane a request (CQXPaneEvent ListSubDirs) and gets the listing back in
// ShowSubDirs.
// UI thread only.

#include "CQXPopWndLst.h"
#include "QXContainers.h"
#include "QXString.h"

#include <QRect>
#include <QWidget>

#include <rapidjson/document.h>

class QPixmap;

class IQXDirCaptionDelegate {
public:
    virtual void onSelectDirectory(const QXString& path) = 0;

protected:
    ~IQXDirCaptionDelegate() = default;
};

struct _tag_DirItem {
    enum Kind { Element = 0, Separator = 1, More = 2 };
    enum State { Normal = 0, Hovered = 1, Pressed = 2 };
    QXString text;
    QRect size;    // from measuring, at (0, 0)
    QRect display; // where it is drawn
    int kind = Element;
    int state = Normal;
    bool popup = false;
    QXString path;
};

class CDirCaption : public QWidget, public IQXPopupWndDelegate {
    Q_OBJECT
public:
    static constexpr int kControlID = 1021;
    static constexpr int kHeight = 22;

    explicit CDirCaption(int kind, QWidget* parent = nullptr);
    ~CDirCaption() override;

    void SetPath(const QXString& path);
    // Remote kind: the "info" object of the listing asked for by the last popup click.
    void ShowSubDirs(const rapidjson::Value& info);
    void SetDelegate(IQXDirCaptionDelegate* delegate) { m_delegate = delegate; }

    void OnPopupResult(int index) override;

    int GetKind() const { return m_kind; }
    const QXArray<_tag_DirItem*>& GetItems() const { return m_items; }
    const QXArray<_tag_DirItem*>& GetVisible() const { return m_visible; }
    _tag_DirItem* GetMoreItem() const { return m_more; }
    CQXPopWndLst* GetPopup() const { return m_popupWnd; }
    bool IsPopupOpen() const { return m_popupOpen; }
    const QXStringArray& GetPopupNames() const { return m_popupNames; }
    int GetPopupItem() const { return m_popupItem; }
    QChar Separator() const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void ClearItems();
    void Measure();
    void Layout();
    int VisibleAt(const QPoint& pos) const;
    void OnItemClicked(int visibleIndex);
    void TogglePopup(int visibleIndex);
    void ShowPopup(bool show);
    int PopupWidth() const;
    QFont ElementFont() const;
    QString DisplayText(const _tag_DirItem* item) const;

    int m_kind;
    QXArray<_tag_DirItem*> m_items;
    QXArray<_tag_DirItem*> m_visible; // deepest first
    _tag_DirItem* m_more = nullptr;
    CQXPopWndLst* m_popupWnd = nullptr;
    QXStringArray m_popupNames;
    bool m_popupOpen = false;
    int m_popupItem = -1;
    IQXDirCaptionDelegate* m_delegate = nullptr;
    const QPixmap* m_imgLeft = nullptr;
    const QPixmap* m_imgDown = nullptr;
    const QPixmap* m_imgMore = nullptr;
};
