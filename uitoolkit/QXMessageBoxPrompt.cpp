#include "QXMessageBoxPrompt.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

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
