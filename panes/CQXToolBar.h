#pragma once
// CQXToolBar: the strip of 20x20 image buttons above a pane's list. Kind 0 is the
// local pane's set (Upload first), any other kind the remote pane's (Download
// first). A button whose image is missing is left out, so the buttons after it
// close the gap. Pressing a button hands its action to the delegate. UI thread only.

#include "IToolBarDelegate.h"
#include "QXContainers.h"
#include "QXPaneCommand.h"
#include "QXString.h"

#include <QWidget>

class QPushButton;

struct _tag_ToolBarItem {
    QPushButton* button = nullptr; // owned by the toolbar (a child widget)
    bool hidden = false;           // nothing sets it; kept for layout
    unsigned int commandID = 0;    // kFirstCommandID..kHiddenID
    int action = 0;
    QXString label;
    QXString tooltip;
    QXString image;
};

class CQXToolBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kControlID = 1020;
    static constexpr int kHeight = 22;
    // The buttons' command IDs. The first button (Upload on the local pane, Download
    // on the remote one) shares its ID across the two kinds.
    static constexpr unsigned int kTransferID = 2040;
    static constexpr unsigned int kNewFolderID = 2041;
    static constexpr unsigned int kEditNameID = 2042;
    static constexpr unsigned int kDeleteID = 2043;
    static constexpr unsigned int kUpPathID = 2044;
    static constexpr unsigned int kRefreshID = 2045;
    static constexpr unsigned int kCopyID = 2046;
    // The toggle of hidden files: a checkable button.
    static constexpr unsigned int kHiddenID = 2047;
    // OnCommand takes IDs in this range only.
    static constexpr unsigned int kFirstCommandID = 2040;
    static constexpr unsigned int kLastCommandID = 2060;
    static constexpr int kActionHidden = QXPaneCmd::ToggleHidden;

    CQXToolBar(int kind, IToolBarDelegate* delegate, QWidget* parent = nullptr);
    ~CQXToolBar() override;

    // Adds the standard set of this toolbar's kind and lays it out.
    void AddDefaultItems();
    bool AddItem(const QXString& label, const QXString& tooltip, unsigned int commandID, int action,
                 const QXString& image);
    void LayoutItems();

    int GetKind() const { return m_kind; }
    const QXArray<_tag_ToolBarItem*>& GetItems() const { return m_items; }
    // The button of a command ID; null when it was left out.
    QPushButton* GetButton(unsigned int commandID) const;
    // What a click on that command ID does (the button's clicked signal calls it).
    void OnCommand(unsigned int commandID);

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    int m_kind;
    QXArray<_tag_ToolBarItem*> m_items;
    QXMap<unsigned int, _tag_ToolBarItem*> m_byID;
    IToolBarDelegate* m_delegate;
};
