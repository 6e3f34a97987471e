#pragma once
// The drop-down list of the grouped combo box: CQXComboPopWnd is the popup
// window, CQXComboPopupContent draws the groups as headers with their items below
// and reports a click as the answer document {"selgrp":g,"selidx":i} to the
// combo box through IQXComboPopupWndDelegate. The list scrolls past
// kMaxVisibleRows rows. UI thread only.

#include <QFrame>
#include <QString>
#include <QVector>

#include <string>

class QScrollArea;

class IQXComboPopupWndDelegate {
public:
    virtual ~IQXComboPopupWndDelegate() = default;
    // The user chose an item; `answer` is {"selgrp":g,"selidx":i}.
    virtual void OnComboPopupAnswer(const std::string& answer) = 0;
    // The popup was hidden, with or without an answer.
    virtual void OnComboPopupClosed() = 0;
};

class CQXComboPopupContent : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 22;

    struct Row {
        bool header = false;
        int group = 0;  // position in the document's group list
        int index = -1; // position in the group, -1 for a header
        QString disp;
        bool select = false;
    };

    explicit CQXComboPopupContent(QWidget* parent);
    // Rebuilds the rows from a popup document; false when it cannot be read.
    bool SetDocument(const std::string& document);
    const QVector<Row>& GetRows() const { return m_rows; }
    QRect RowRect(int row) const { return QRect(0, row * kRowHeight, width(), kRowHeight); }
    int GetHotRow() const { return m_hot; }
    int PreferredWidth() const;
    // Keyboard: move the hot row over the items, or choose it.
    void MoveHot(int step);
    bool ChooseHot();

    void SetChooseHandler(IQXComboPopupWndDelegate* delegate) { m_delegate = delegate; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int RowAt(const QPoint& pos) const;
    void Choose(int row);

    QVector<Row> m_rows;
    bool m_grouped = false;
    int m_hot = -1;
    int m_pressed = -1;
    IQXComboPopupWndDelegate* m_delegate = nullptr;
};

class CQXComboPopWnd : public QFrame {
    Q_OBJECT
public:
    static constexpr int kMaxVisibleRows = 12;

    CQXComboPopWnd(QWidget* owner, IQXComboPopupWndDelegate* delegate);
    // Shows the document's list with its top-left corner at `pos` (global), at
    // least `minWidth` wide; above `pos` less `aboveHeight` when it does not fit below.
    void Show(const std::string& document, const QPoint& pos, int minWidth, int aboveHeight);
    void HidePopup() { hide(); }
    CQXComboPopupContent* GetContent() const { return m_content; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    IQXComboPopupWndDelegate* m_delegate;
    QScrollArea* m_scroll;
    CQXComboPopupContent* m_content;
};
