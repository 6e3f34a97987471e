#pragma once
// QXRemotePaste: one paste of copied remote files into a folder of the same server,
// run with the engine's file copy, one file after the other. Each copy gets a name
// nothing in the folder has yet: the file's own, else "name (1).ext", "name (2).ext"
// and so on (checked with the listing shown and then with the server), so a paste
// never replaces a file, and one into the folder it came from makes a second copy
// (a file is never copied onto itself). A progress dialog shows
// the file and its bytes while the paste runs (after a short moment), and its Cancel
// stops the running copy and the rest. Folders are not copied (the engine copies
// files): the caller leaves them out and says so. UI thread only.

#include "QXRemoteOps.h"
#include "QXString.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <set>
#include <vector>

class QProgressDialog;
class QWidget;

class QXRemotePaste : public QObject {
    Q_OBJECT
public:
    struct File {
        QXString path; // the source
        QXString name; // its last element
    };
    // Tells the user something (a warning box through the window's queue).
    using Say = std::function<void(const QXString& text)>;
    // Called once when the paste has ended (the folder may have new files).
    using Ended = std::function<void()>;

    // `taken`: names the folder's listing shows. `sessionKey` for a cancel.
    QXRemotePaste(QXRemoteOps* ops, const QXString& sessionKey, const QXString& folder,
                  std::vector<File> files, std::set<QXString> taken, QWidget* dialogParent, Say say,
                  Ended ended);
    ~QXRemotePaste() override;

    void Start();
    void Cancel();
    bool IsRunning() const { return m_running; }
    // The target names chosen so far, in order ("" for a file that was not copied).
    const std::vector<QXString>& Targets() const { return m_targets; }
    QProgressDialog* GetProgress() const { return m_progress; }

    // "name.ext" -> "name (n).ext"; a name without an extension (or a dot-file such
    // as ".bashrc") gets " (n)" at its end.
    static QXString NumberedName(const QXString& name, int n);
    // The remote path of `name` in `folder` ("/" joined without doubling).
    static QXString Join(const QXString& folder, const QXString& name);

private:
    void Next();
    // Tries the file's name of number n (0: its own name).
    void TryName(int n);
    void CopyTo(const QXString& target);
    void Failed(const QXString& text);
    // The engine's failure for the current file.
    void FailedWith(const QXRemoteOps::Result& r);
    void Finish();
    void ShowProgress(uint64_t done, uint64_t total);

    QXRemoteOps* m_ops;
    QXString m_sessionKey;
    QXString m_folder;
    std::vector<File> m_files;
    std::set<QXString> m_taken;
    QPointer<QWidget> m_dialogParent;
    Say m_say;
    Ended m_ended;
    size_t m_index = 0;
    bool m_running = false;
    bool m_cancelled = false;
    QXString m_itemID;
    std::vector<QXString> m_targets;
    QStringList m_failures;
    QProgressDialog* m_progress = nullptr;
};
