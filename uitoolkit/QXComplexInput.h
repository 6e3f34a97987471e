#pragma once
// IQXComplexInput: a drawn input hosted by QXComplexInput and driven only through
// text commands, so the dialog that uses it never touches its internals.
// QXComplexInput: the hosting control. It creates the grouped combo box
// (QXCIComboBox), paints it off-screen and turns mouse input into commands:
// the first mouse move sends "focus" "true"; leaving and losing the focus send
// "focus" "false"; the left button sends "mouselbtn" "down" and "up". The space
// key and Alt+Down do a press and release, so the list opens from the keyboard too.
// UI thread only.

#include "QXString.h"

#include <QRect>
#include <QWidget>

#include <memory>

class QPainter;

class IQXComplexInput {
public:
    // Attaches the input to its host window and the host's client rectangle.
    virtual bool Create(QWidget* host, const QRect& clientRect) = 0;
    virtual void Release() = 0;
    virtual void Paint(QPainter& dc, const QRect& rect) = 0;
    // Runs one command; multi-field arguments are joined with '`'.
    virtual QXString Command(const QXString& name, const QXString& arg, int reserved = 0) = 0;
    virtual ~IQXComplexInput() = default;
};

class QXComplexInput : public QWidget {
    Q_OBJECT
public:
    explicit QXComplexInput(QWidget* parent = nullptr, bool grouped = true);
    ~QXComplexInput() override;

    IQXComplexInput* GetInput() const { return m_input.get(); }
    // Runs a command on the hosted input and repaints.
    QXString Command(const QXString& name, const QXString& arg);

    QSize sizeHint() const override { return QSize(220, 24); }
    QSize minimumSizeHint() const override { return QSize(60, 22); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::unique_ptr<IQXComplexInput> m_input;
    bool m_tracking = false;
};
