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
    return title.IsEmpty() ? QStringLiteral("QXSFTP") : ToQ(title);
}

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
    return QMessageBox::question(Owner(), Title(title), ToQ(text),
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

void QXMessageBoxPrompt::Open(Kind kind, const QXString& text, const QXString& title,
                              std::function<void(bool)> answered) {
    QMessageBox::Icon icon = kind == YesNo     ? QMessageBox::Question
                             : kind == Warning ? QMessageBox::Warning
                             : kind == Error   ? QMessageBox::Critical
                                               : QMessageBox::Information;
    QMessageBox::StandardButtons buttons =
        kind == YesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok;
    // Owned by the window in front, which need not be the one that asks: when that
    // window closes and takes the open box with it, the asker still gets the safe
    // answer (No), so that its queue of questions goes on.
    auto* box = new QMessageBox(icon, Title(title), ToQ(text), buttons, Owner());
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (kind == YesNo)
        box->setDefaultButton(QMessageBox::No);
    auto answer = std::make_shared<std::function<void(bool)>>(std::move(answered));
    auto deliver = [answer](bool yes) {
        std::function<void(bool)> once = std::move(*answer);
        *answer = nullptr;
        if (once)
            once(yes);
    };
    QObject::connect(box, &QMessageBox::finished, box, [box, kind, deliver](int) {
        deliver(kind != YesNo || box->clickedButton() == box->button(QMessageBox::Yes));
    });
    QObject::connect(box, &QObject::destroyed, [kind, deliver]() { deliver(kind != YesNo); });
    box->open();
}

void QXMessageBoxPrompt::OpenChoice(const QXString& text, const QXString& title,
                                    const std::vector<QXString>& buttons,
                                    std::function<void(int)> chosen) {
    auto* box = new QMessageBox(QMessageBox::Question, Title(title), ToQ(text),
                                QMessageBox::NoButton, Owner());
    box->setAttribute(Qt::WA_DeleteOnClose);
    std::vector<QAbstractButton*> pushed;
    for (size_t i = 0; i < buttons.size(); ++i) {
        bool last = i + 1 == buttons.size();
        pushed.push_back(box->addButton(ToQ(buttons[i]),
                                        last ? QMessageBox::RejectRole : QMessageBox::AcceptRole));
    }
    if (!pushed.empty()) {
        box->setDefaultButton(qobject_cast<QPushButton*>(pushed.back()));
        box->setEscapeButton(pushed.back());
    }
    const int safe = static_cast<int>(buttons.size()) - 1;
    auto answer = std::make_shared<std::function<void(int)>>(std::move(chosen));
    auto deliver = [answer](int index) {
        std::function<void(int)> once = std::move(*answer);
        *answer = nullptr;
        if (once)
            once(index);
    };
    QObject::connect(box, &QMessageBox::finished, box, [box, pushed, safe, deliver](int) {
        int index = safe;
        for (size_t i = 0; i < pushed.size(); ++i)
            if (box->clickedButton() == pushed[i])
                index = static_cast<int>(i);
        deliver(index);
    });
    QObject::connect(box, &QObject::destroyed, [safe, deliver]() { deliver(safe); });
    box->open();
}
