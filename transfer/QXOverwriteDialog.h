#pragma once
// QXOverwriteDialog: asks what to do with one target that exists, showing the size
// and modification time of both files: Overwrite, Overwrite if newer, Rename (to
// the proposed free name, which can be edited), Skip or Cancel, and "Apply to all
// in this batch". Resume is a button of its own that stays hidden until offered
// (SetResumeOffered). A window-modal dialog opened with open(): it never runs an
// event loop of its own and answers through `answered`, once; closing it answers
// Cancel. The local paste leaves Rename out (SetRenameOffered). UI thread only.

#include "QXOverwrite.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class QXOverwriteDialog : public QDialog {
    Q_OBJECT
public:
    QXOverwriteDialog(const QXOverwriteConflict& conflict, QWidget* parent);

    void SetRenameOffered(bool offered);
    void SetResumeOffered(bool offered);
    // The text that names both files (for tests).
    QString Text() const;

    // Object names of the buttons, the check box and the name field.
    static const char* const kOverwrite;
    static const char* const kNewer;
    static const char* const kRename;
    static const char* const kResume;
    static const char* const kSkip;
    static const char* const kCancel;
    static const char* const kToAll;
    static const char* const kNewName;

signals:
    void answered(const QXOverwriteAnswer& answer);

protected:
    void done(int result) override;

private:
    void Answer(QXOverwriteAction action);

    QLabel* m_text = nullptr;
    QLabel* m_newNameLabel = nullptr;
    QLineEdit* m_newName = nullptr;
    QPushButton* m_rename = nullptr;
    QPushButton* m_resume = nullptr;
    QCheckBox* m_toAll = nullptr;
    bool m_answered = false;
};
