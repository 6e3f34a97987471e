/*
 * Builds the window-modal question for one existing target and turns the user's choice into a
 * single QXOverwriteAnswer. The constructor lays out the message, a grid comparing the existing
 * file with the incoming one, an editable rename field and one button per action. Each button goes
 * through Answer, and every other way of closing ends in done, which answers Cancel. m_answered
 * ensures answered is emitted once, whichever path runs first, and the dialog deletes itself when
 * closed.
 */
#include "QXOverwriteDialog.h"

#include "QXQtText.h"
#include "QXWinUtilFunc.h"

#include <QCheckBox>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

// These strings are the object names given to the buttons, the check box and the name field, so
// they can be found by name.
const char* const QXOverwriteDialog::kOverwrite = "Overwrite";
const char* const QXOverwriteDialog::kNewer = "OverwriteIfNewer";
const char* const QXOverwriteDialog::kRename = "Rename";
const char* const QXOverwriteDialog::kResume = "Resume";
const char* const QXOverwriteDialog::kSkip = "Skip";
const char* const QXOverwriteDialog::kCancel = "Cancel";
const char* const QXOverwriteDialog::kToAll = "ApplyToAll";
const char* const QXOverwriteDialog::kNewName = "NewName";

namespace {

// A zero or negative time reads as unknown rather than as the epoch; other values are shown in
// local time.
QString When(int64_t mtime) {
    if (mtime <= 0)
        return QStringLiteral("unknown date");
    return QDateTime::fromSecsSinceEpoch(mtime).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Sizes under 1024 show only the byte count, such as "1023 bytes"; larger ones show the formatted
// size first, with the exact count in parentheses.
QString SizeText(uint64_t size) {
    QString bytes = QStringLiteral("%1 bytes").arg(size);
    if (size < 1024)
        return bytes;
    return QStringLiteral("%1 (%2)").arg(QXToQString(CQXWinUtilFunc::FormatByteSize(size)), bytes);
}

QLabel* Bold(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

} // namespace

QXOverwriteDialog::QXOverwriteDialog(const QXOverwriteConflict& c, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("OverwriteQuestion"));
    setWindowTitle(QStringLiteral("File exists"));
    // WindowModal blocks only the parent window, and WA_DeleteOnClose frees the dialog after it
    // closes, so a caller must not keep using the pointer.
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
    top->addWidget(icon, 0, Qt::AlignTop);
    m_text = new QLabel(this);
    m_text->setWordWrap(true);
    // Plain text, so a file name containing markup is shown literally.
    m_text->setTextFormat(Qt::PlainText);
    // localCopy is checked first, so a local paste reads "in this folder" whatever upload says.
    QString place = c.localCopy ? QStringLiteral("in this folder")
                    : c.upload  ? QStringLiteral("on the server")
                                : QStringLiteral("in the local folder");
    m_text->setText(QStringLiteral("\"%1\" already exists %2.\nWhat should be done with it?")
                        .arg(QXToQString(c.name), place));
    top->addWidget(m_text, 1);
    layout->addLayout(top);

    // Both files side by side: which one is newer and larger is what decides.
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    // Column 1 is the existing target, column 2 the incoming source, and column 0 holds the row
    // labels.
    grid->addWidget(Bold(QStringLiteral("Existing file"), this), 0, 1);
    QString incoming = c.localCopy ? QStringLiteral("Copied file (new)")
                       : c.upload  ? QStringLiteral("Local file (new)")
                                   : QStringLiteral("Remote file (new)");
    grid->addWidget(Bold(incoming, this), 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Size:"), this), 1, 0);
    grid->addWidget(new QLabel(SizeText(c.target.size), this), 1, 1);
    grid->addWidget(new QLabel(SizeText(c.source.size), this), 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Modified:"), this), 2, 0);
    // The newer of the two dates stands out.
    bool sourceNewer = c.source.mtime > c.target.mtime;
    bool targetNewer = c.target.mtime > c.source.mtime;
    grid->addWidget(targetNewer ? Bold(When(c.target.mtime), this)
                                : new QLabel(When(c.target.mtime), this),
                    2, 1);
    grid->addWidget(sourceNewer ? Bold(When(c.source.mtime), this)
                                : new QLabel(When(c.source.mtime), this),
                    2, 2);
    auto* where = new QLabel(QXToQString(c.targetPath), this);
    where->setTextFormat(Qt::PlainText);
    where->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(new QLabel(QStringLiteral("Path:"), this), 3, 0);
    // The path spans both file columns and can be selected with the mouse for copying.
    grid->addWidget(where, 3, 1, 1, 2);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);
    layout->addLayout(grid);

    auto* renameRow = new QHBoxLayout;
    m_newNameLabel = new QLabel(QStringLiteral("New name:"), this);
    renameRow->addWidget(m_newNameLabel);
    // Prefilled with the proposed free name; an empty proposal hides this row and the Rename
    // button at the end of the constructor.
    m_newName = new QLineEdit(QXToQString(c.proposedName), this);
    m_newName->setObjectName(QString::fromLatin1(kNewName));
    renameRow->addWidget(m_newName, 1);
    layout->addLayout(renameRow);

    m_toAll = new QCheckBox(QStringLiteral("Apply to all in this batch"), this);
    m_toAll->setObjectName(QString::fromLatin1(kToAll));
    layout->addWidget(m_toAll);

    auto* buttons = new QHBoxLayout;
    auto add = [this, buttons](const char* name, const QString& text, QXOverwriteAction action) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        // With auto-default off, Enter does not press the focused button; Skip, made the default
        // below, is what Enter chooses.
        b->setAutoDefault(false);
        // Every button goes through Answer, which records the action together with the check box
        // state.
        connect(b, &QPushButton::clicked, this, [this, action]() { Answer(action); });
        buttons->addWidget(b);
        return b;
    };
    add(kOverwrite, QStringLiteral("Overwrite"), QXOverwriteAction::Overwrite);
    add(kNewer, QStringLiteral("Overwrite if newer"), QXOverwriteAction::OverwriteIfNewer);
    m_resume = add(kResume, QStringLiteral("Resume"), QXOverwriteAction::Resume);
    m_rename = add(kRename, QStringLiteral("Rename"), QXOverwriteAction::Rename);
    add(kSkip, QStringLiteral("Skip"), QXOverwriteAction::Skip)->setDefault(true);
    add(kCancel, QStringLiteral("Cancel"), QXOverwriteAction::Cancel);
    layout->addLayout(buttons);

    SetResumeOffered(c.resumeOffered);
    SetRenameOffered(!c.proposedName.IsEmpty());
}

void QXOverwriteDialog::SetRenameOffered(bool offered) {
    m_rename->setVisible(offered);
    m_newName->setVisible(offered);
    m_newNameLabel->setVisible(offered);
}

void QXOverwriteDialog::SetResumeOffered(bool offered) {
    m_resume->setVisible(offered);
}

QString QXOverwriteDialog::Text() const {
    return m_text->text();
}

void QXOverwriteDialog::Answer(QXOverwriteAction action) {
    // A second click, or a click after closing has begun, is ignored.
    if (m_answered)
        return;
    m_answered = true;
    QXOverwriteAnswer a;
    a.action = action;
    a.toAll = m_toAll->isChecked();
    if (action == QXOverwriteAction::Rename)
        a.newName = QXFromQString(m_newName->text().trimmed());
    emit answered(a);
    // accept reaches done with m_answered already set, so no Cancel follows the real answer.
    accept();
}

void QXOverwriteDialog::done(int result) {
    // Escape and the close button are Cancel.
    if (!m_answered) {
        m_answered = true;
        QXOverwriteAnswer a;
        a.action = QXOverwriteAction::Cancel;
        emit answered(a);
    }
    QDialog::done(result);
}
