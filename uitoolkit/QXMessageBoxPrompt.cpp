/*
 * Implements IQXPrompt with QMessageBox. The blocking calls use the static QMessageBox helpers.
 * Open and OpenChoice build a box on the heap, and OpenOnce shows it with open() and turns its
 * finished and destroyed signals into exactly one callback. The owner is the active modal widget
 * if there is one, else the active window.
 */
#include "QXMessageBoxPrompt.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include <memory>

static QString ToQ(const QXString& s) {
    return QString::fromStdWString(s.Std());
}

static QString Title(const QXString& title) {
    // An empty title shows the program's name instead.
    return title.IsEmpty() ? QStringLiteral("QXSFTP") : ToQ(title);
}

// A modal dialog in front is preferred, so the box stacks over it rather than behind it.
static QWidget* Owner() {
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    return QApplication::activeWindow();
}

void QXMessageBoxPrompt::ShowInfo(const QXString& text, const QXString& title) {
    QMessageBox::information(Owner(), Title(title), ToQ(text));
}

void QXMessageBoxPrompt::ShowWarning(const QXString& text, const QXString& title) {
    QMessageBox::warning(Owner(), Title(title), ToQ(text));
}

void QXMessageBoxPrompt::ShowError(const QXString& text, const QXString& title) {
    QMessageBox::critical(Owner(), Title(title), ToQ(text));
}

bool QXMessageBoxPrompt::AskYesNo(const QXString& text, const QXString& title) {
    // No is the default, so Enter alone answers false.
    return QMessageBox::question(Owner(), Title(title), ToQ(text),
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

// Shows the box window-modal and gives the asker exactly one answer: the one picked
// when the box finishes, or the safe one when the box is destroyed unanswered.
// Owned by the window in front, which need not be the one that asks: when that
// window closes and takes the open box with it, the asker still gets the safe
// answer, so that its queue of questions goes on.
static void OpenOnce(QMessageBox* box, std::function<int(QMessageBox*)> pick, int safe,
                     std::function<void(int)> answered) {
    // Deleted on close, so destroyed follows finished and the box does not linger.
    box->setAttribute(Qt::WA_DeleteOnClose);
    auto answer = std::make_shared<std::function<void(int)>>(std::move(answered));
    // Moving the function out and clearing it makes any second call a no-op: after Yes, finished
    // delivers 1 and the later destroyed finds nothing to call.
    auto deliver = [answer](int index) {
        std::function<void(int)> once = std::move(*answer);
        *answer = nullptr;
        if (once)
            once(index);
    };
    // Tied to box as its context, so it cannot run once the box is gone.
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, pick, deliver](int) { deliver(pick(box)); });
    // Delivers the safe answer when the box is deleted unanswered, for example together with its
    // owner window.
    QObject::connect(box, &QObject::destroyed, [safe, deliver]() { deliver(safe); });
    box->open();
}

void QXMessageBoxPrompt::Open(Kind kind, const QXString& text, const QXString& title,
                              std::function<void(bool)> answered) {
    QMessageBox::Icon icon = kind == YesNo     ? QMessageBox::Question
                             : kind == Warning ? QMessageBox::Warning
                             : kind == Error   ? QMessageBox::Critical
                                               : QMessageBox::Information;
    QMessageBox::StandardButtons buttons =
        kind == YesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok;
    auto* box = new QMessageBox(icon, Title(title), ToQ(text), buttons, Owner());
    if (kind == YesNo)
        box->setDefaultButton(QMessageBox::No);
    const bool question = kind == YesNo;
    OpenOnce(
        box,
        [question](QMessageBox* b) {
            // Information, warning and error boxes answer 1 however they close; a question answers
            // 1 only for Yes.
            return !question || b->clickedButton() == b->button(QMessageBox::Yes) ? 1 : 0;
        },
        question ? 0 : 1,
        [answered = std::move(answered)](int yes) {
            // The callback may be empty.
            if (answered)
                answered(yes != 0);
        });
}

void QXMessageBoxPrompt::OpenChoice(const QXString& text, const QXString& title,
                                    const std::vector<QXString>& buttons,
                                    std::function<void(int)> chosen) {
    auto* box = new QMessageBox(QMessageBox::Question, Title(title), ToQ(text),
                                QMessageBox::NoButton, Owner());
    std::vector<QAbstractButton*> pushed;
    for (size_t i = 0; i < buttons.size(); ++i) {
        // The last button takes the reject role and becomes the default and escape button: with
        // Overwrite, Skip, Cancel, Escape or closing answers 2.
        bool last = i + 1 == buttons.size();
        pushed.push_back(box->addButton(ToQ(buttons[i]),
                                        last ? QMessageBox::RejectRole : QMessageBox::AcceptRole));
    }
    if (!pushed.empty()) {
        box->setDefaultButton(qobject_cast<QPushButton*>(pushed.back()));
        box->setEscapeButton(pushed.back());
    }
    // With no buttons safe is -1.
    const int safe = static_cast<int>(buttons.size()) - 1;
    OpenOnce(
        box,
        [pushed, safe](QMessageBox* b) {
            // Index of the clicked button, or safe when none of them was clicked.
            for (size_t i = 0; i < pushed.size(); ++i)
                if (b->clickedButton() == pushed[i])
                    return static_cast<int>(i);
            return safe;
        },
        safe, std::move(chosen));
}
