#pragma once
// CQXSFTPClientDlg: the launcher. The user picks a saved session in the grouped
// combo box and opens it in a session window, creates a new session, or changes
// or deletes the selected one; links open the manual, the developer blog and the
// donation page, and start the update check. It owns the session store and the
// process-wide configuration and resources while it runs; every way of closing
// it (asking first while transfers run) closes the session windows first and
// then saves the configuration. Enter opens the selected session; Escape does
// nothing.
// UI thread only.

#include "QXSessionInfo.h"
#include "QXSessionStore.h"

#include <QDialog>

#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QXComplexInput;
class CQXUpdateChecker;
class IQXInstallerLauncher;

class CQXSFTPClientDlg : public QDialog {
    Q_OBJECT
public:
    static const wchar_t* const kCaption; // "QXSFTP.Linux.Client" ("...Windows..." there)

    explicit CQXSFTPClientDlg(QWidget* parent = nullptr);
    ~CQXSFTPClientDlg() override;

    void OnNewSession();
    void OnOpenSession();
    void OnChangeSession();
    void OnCheckAppLastVersion();
    // Runs the close steps once; false when the user kept running transfers or a
    // session window refused to close.
    bool OnClose();
    bool IsClosed() const { return m_closed; }

    // Starts the program registered for web pages on the address.
    static void OpenRegisteredBrowser(const QXString& address);
    // The configured address of "MANUAL", "BLOG" or "DONATE" ("" when none).
    static QXString PageAddress(const wchar_t* which);

    // A command to the session combo box (empty answer when there is none).
    QXString ComboCommand(const QXString& command, const QXString& value);
    CQXSessionStore& GetStore() { return m_store; }
    QXComplexInput* GetCombo() const { return m_combo; }
    QPushButton* DonateButton() const { return m_donate; }
    CQXUpdateChecker* GetUpdateChecker() const { return m_updater.get(); }
    QProgressBar* ProgressBar() const { return m_progress; }

public slots:
    void accept() override;
    void reject() override;

protected:
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void BuildControls();
    void InitDialog();
    void RestorePosition();
    void SavePosition();
    // Creates, shows and registers the window of a session; false (record deleted) on failure.
    bool OpenSessionWindow(SessionInfo* info, const QXRect& rect);
    void EndDialog(int result);
    void StartUpdateChecker();
    // Keeps a password the session dialog asked to save (keyring, else scrambled in
    // session.ini). `tell`: say here that it is only obscured, when that is news; a
    // new session's window says so instead, after its own first questions (the host
    // key), once it has logged in with it.
    void KeepPassword(const QXString& key, const QXString& plain, bool tell);

    QXComplexInput* m_combo = nullptr;
    QPushButton* m_new = nullptr;
    QPushButton* m_open = nullptr;
    QPushButton* m_change = nullptr;
    QPushButton* m_donate = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_exit = nullptr;
    QLabel* m_manual = nullptr;
    QLabel* m_blog = nullptr;
    QLabel* m_lastVersion = nullptr;
    QProgressBar* m_progress = nullptr;

    CQXSessionStore m_store;
    std::unique_ptr<IQXInstallerLauncher> m_installer;
    std::unique_ptr<CQXUpdateChecker> m_updater;
    bool m_closed = false;
    bool m_fitted = false;
};
