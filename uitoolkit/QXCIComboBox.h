#pragma once
// QXCIComboBox: the launcher's session selector, a drawn combo box whose items
// live in named groups and whose drop-down (CQXComboPopWnd) lists the groups with
// their items. It is driven only through IQXComplexInput::Command:
//   "focus" true|false, "additem" value`disp`group, "delitem" value`group,
//   "mouselbtn" down|up, "select" group`index (or "" for none), "cursel" value|disp.
// A control that is not grouped keeps every item in the group "items".
// UI thread only.

#include "QXComboPopWnd.h"
#include "QXComplexInput.h"
#include "QXContainers.h"
#include "QXString.h"

#include <string>

struct QXCIComboListItem {
    int nItem = 0;
    QXString disp;
    QXString value;
    int nData = 0;
};

class QXCIComboBox : public IQXComplexInput, private IQXComboPopupWndDelegate {
public:
    enum MouseState { Normal = 0, Hot = 1, Pressed = 2 };

    explicit QXCIComboBox(bool grouped);
    ~QXCIComboBox() override;
    QXCIComboBox(const QXCIComboBox&) = delete;
    QXCIComboBox& operator=(const QXCIComboBox&) = delete;

    bool Create(QWidget* host, const QRect& clientRect) override;
    void Release() override {}
    void Paint(QPainter& dc, const QRect& rect) override;
    QXString Command(const QXString& name, const QXString& arg, int reserved = 0) override;

    // State, for the host and for tests.
    bool IsGrouped() const { return m_grouped; }
    bool IsPopupOpen() const { return m_popupOpen; }
    int GetMouseState() const { return m_mouseState; }
    const QXString& GetCurrentGroup() const { return m_curGroup; }
    int GetCurrentIndex() const { return m_curIndex; }
    const QXStringArray& GetGroupNames() const { return m_groupNames; }
    // The items of a group (empty for an unknown group).
    QXArray<QXCIComboListItem> GetItems(const QXString& group) const;
    // The popup window, once it has been shown.
    CQXComboPopWnd* GetPopup() const { return m_popup; }
    // The document the popup is built from.
    std::string BuildPopupDocument() const;

private:
    void OnComboPopupAnswer(const std::string& answer) override;
    void OnComboPopupClosed() override;

    QXString AddItem(const QXStringArray& fields);
    QXString DelItem(const QXStringArray& fields);
    void Select(const QXString& arg);
    void ShowPopup(bool show);
    const QXCIComboListItem* CurrentItem() const;
    QXString GroupOf(const QXString& field) const;
    void Repaint();

    QWidget* m_host = nullptr;
    QXMap<QXString, QXArray<QXCIComboListItem>> m_groups;
    QXStringArray m_groupNames;
    bool m_grouped;
    QXString m_curGroup;
    int m_curIndex = -1;
    int m_mouseState = Normal;
    bool m_popupOpen = false;
    CQXComboPopWnd* m_popup = nullptr;
};
