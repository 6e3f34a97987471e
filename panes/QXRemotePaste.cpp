/*
 * Runs one paste one file at a time. Start creates the optional progress dialog and calls Next,
 * which shows the current file and calls TryName. TryName looks for a free target name, first
 * against m_taken and the source path, then by asking the server with PathExists. A free name
 * leads to CopyTo, whose answer records the name and moves m_index on. Failed records a failure
 * and also moves on, so a failed file never stops the paste. Every callback holds a QPointer, so
 * an answer that arrives after deletion does nothing. Finish ends a run once, reports failures
 * through m_say and calls m_ended.
 */
#include "QXRemotePaste.h"

#include "QXLogMng.h"
#include "QXQtText.h"
#include "QXSFTPClient.h"

#include <QProgressDialog>

namespace {

// Names are tried up to this number before the file is given up.
constexpr int kMaxNumber = 999;
// The progress dialog shows up only for a paste that takes longer than this.
constexpr int kProgressDelayMs = 400;
// The "no such file" status of SFTP: the name is free.
const wchar_t* const kNoSuchFile = L"2";

} // namespace

// m_ops is not owned and must outlive every request this object queues. dialogParent is held by
// QPointer, so a deleted parent just means no dialog.
QXRemotePaste::QXRemotePaste(QXRemoteOps* ops, const QXString& sessionKey, const QXString& folder,
                             std::vector<File> files, std::set<QXString> taken,
                             QWidget* dialogParent, Say say, Ended ended)
    : m_ops(ops), m_sessionKey(sessionKey), m_folder(folder), m_files(std::move(files)),
      m_taken(std::move(taken)), m_dialogParent(dialogParent), m_say(std::move(say)),
      m_ended(std::move(ended)) {}

QXRemotePaste::~QXRemotePaste() {
    // m_progress is null when no dialog parent was given.
    delete m_progress;
}

// "/home/u" and "a.txt" give "/home/u/a.txt"; "/" gives "/a.txt", and an empty folder also gives
// "/a.txt".
QXString QXRemotePaste::Join(const QXString& folder, const QXString& name) {
    QXString path = folder;
    if (folder.IsEmpty() || folder[folder.GetLength() - 1] != L'/')
        path += L'/';
    path += name;
    return path;
}

QXString QXRemotePaste::NumberedName(const QXString& name, int n) {
    long long dot = name.ReverseFind(L'.');
    QXString number = QXFormat(L" (%d)", n);
    // The last dot is used: "report.tar.gz" with n 2 becomes "report.tar (2).gz". A dot at
    // position 0 (".bashrc") or no dot appends the number instead.
    if (dot < 1)
        return name + number;
    return name.Left(dot) + number + name.Mid(dot);
}

void QXRemotePaste::Start() {
    // Set first so Cancel and Finish, which check it, act from here on.
    m_running = true;
    if (m_dialogParent) {
        m_progress = new QProgressDialog(m_dialogParent);
        m_progress->setObjectName(QStringLiteral("RemotePasteProgress"));
        m_progress->setWindowTitle(QStringLiteral("Copying on the server"));
        m_progress->setWindowModality(Qt::NonModal);
        // Qt shows the dialog only when the work is still going after this many milliseconds.
        m_progress->setMinimumDuration(kProgressDelayMs);
        // Without these, reaching the maximum at the end of one file would reset or hide the
        // dialog before the next file.
        m_progress->setAutoReset(false);
        m_progress->setAutoClose(false);
        // The Cancel button and closing the dialog; Escape rejects it.
        connect(m_progress, &QProgressDialog::canceled, this, [this]() { Cancel(); });
        connect(m_progress, &QDialog::rejected, this, [this]() { Cancel(); });
    }
    Next();
}

void QXRemotePaste::Cancel() {
    // Both the canceled and rejected signals may fire for one close; only the first Cancel acts,
    // and none acts after Finish.
    if (!m_running || m_cancelled)
        return;
    m_cancelled = true;
    // With a copy running, the engine's cancel leads to the copy's answer, which sees m_cancelled
    // and calls Finish. Otherwise Finish runs now, and a PathExists answer still in flight later
    // calls Finish again, which returns at once.
    if (!m_itemID.IsEmpty())
        QXSFTPClient::GetInstance()->Cancel(m_sessionKey, m_itemID);
    else
        Finish();
}

void QXRemotePaste::Next() {
    if (m_cancelled || m_index >= m_files.size()) {
        Finish();
        return;
    }
    if (m_progress) {
        m_progress->setLabelText(
            QXToQString(QXFormat(L"Copying \"%s\" (%d of %d)", m_files[m_index].name,
                                 static_cast<int>(m_index + 1), static_cast<int>(m_files.size()))));
        // A range of 0..0 shows a busy bar until the first byte count arrives.
        m_progress->setRange(0, 0);
        m_progress->setValue(0);
    }
    TryName(0);
}

void QXRemotePaste::TryName(int n) {
    const File& file = m_files[m_index];
    // Numbers 1 through 999 are tried after the file's own name.
    if (n > kMaxNumber) {
        Failed(QXFormat(L"\"%s\": no free name was found in the folder.", file.name));
        return;
    }
    QXString name = n == 0 ? file.name : NumberedName(file.name, n);
    QXString target = Join(m_folder, name);
    // The source itself counts as taken, listed or not (a hidden file): a paste into
    // the folder a file came from makes a numbered copy, never a copy onto itself.
    if (target == file.path || m_taken.count(name)) {
        TryName(n + 1);
        return;
    }
    // The listing may be old or leave out hidden names: the server has the last word.
    QPointer<QXRemotePaste> self(this);
    bool queued =
        m_ops && m_ops->PathExists(target, [self, n, name, target](const QXRemoteOps::Result& r) {
            if (!self || self->m_cancelled) {
                if (self)
                    self->Finish();
                return;
            }
            // A successful path test means the name exists, so it is taken and the next number is
            // tried. Only "no such file" frees the name; any other error fails the file.
            if (r.ok) {
                self->m_taken.insert(name);
                self->TryName(n + 1);
            } else if (r.code == kNoSuchFile) {
                self->CopyTo(target);
            } else {
                self->FailedWith(r);
            }
        });
    // Also reached when m_ops is null.
    if (!queued)
        Failed(QXFormat(L"\"%s\" was not copied: the connection is not ready.", file.name));
}

void QXRemotePaste::CopyTo(const QXString& target) {
    const File& file = m_files[m_index];
    QPointer<QXRemotePaste> self(this);
    // The chosen name is the part after the last '/', kept for m_taken and Targets.
    QXString name = target.Mid(target.ReverseFind(L'/') + 1);
    bool queued = m_ops && m_ops->Copy(
                               file.path, target,
                               [self, name](const QXRemoteOps::Result& r) {
                                   if (!self)
                                       return;
                                   // Cleared first so a later Cancel does not target a finished
                                   // work item.
                                   self->m_itemID.Empty();
                                   if (self->m_cancelled) {
                                       self->Finish();
                                       return;
                                   }
                                   if (!r.ok) {
                                       self->FailedWith(r);
                                       return;
                                   }
                                   // Later files of the same name move past it: two files named
                                   // "a.txt" from different folders become "a.txt" and "a
                                   // (1).txt".
                                   self->m_taken.insert(name);
                                   self->m_targets.push_back(name);
                                   ++self->m_index;
                                   self->Next();
                               },
                               [self](uint64_t done, uint64_t total) {
                                   if (self)
                                       self->ShowProgress(done, total);
                               },
                               &m_itemID);
    if (!queued)
        Failed(QXFormat(L"\"%s\" was not copied: the connection is not ready.", file.name));
}

void QXRemotePaste::ShowProgress(uint64_t done, uint64_t total) {
    if (!m_progress || total == 0)
        return;
    // In thousandths: a range of int cannot hold every file size.
    m_progress->setRange(0, 1000);
    // 750 of 3000 bytes gives 250 thousandths; the min keeps a count past the total at the
    // maximum.
    m_progress->setValue(static_cast<int>(std::min<uint64_t>(1000, done * 1000 / total)));
}

void QXRemotePaste::Failed(const QXString& text) {
    QXLogDebug(L"Remote paste: %s", text);
    m_failures.push_back(QXToQString(text));
    // The empty entry keeps m_targets in step with m_files for each file handled.
    m_targets.push_back(QXString(L""));
    ++m_index;
    Next();
}

void QXRemotePaste::FailedWith(const QXRemoteOps::Result& r) {
    Failed(QXFormat(L"\"%s\" was not copied: %s", m_files[m_index].name,
                    QXRemoteOps::ErrorText(r.code, r.message, true)));
}

void QXRemotePaste::Finish() {
    // Finish may be reached twice (a cancel and a late answer); only the first call acts.
    if (!m_running)
        return;
    m_running = false;
    if (m_progress) {
        // Its own timer would show it later otherwise (a paste quicker than the delay).
        m_progress->reset();
        m_progress->hide();
    }
    // One failure is shown as is. Three become "3 files were not copied:" followed by one sentence
    // per line.
    if (!m_failures.isEmpty() && m_say) {
        QXString text =
            m_failures.size() == 1
                ? QXFromQString(m_failures.front())
                : QXFormat(L"%d files were not copied:\n%s", static_cast<int>(m_failures.size()),
                           QXFromQString(m_failures.join(QLatin1Char('\n'))));
        m_say(text);
    }
    // Called after a cancel too, and when nothing was copied.
    if (m_ended)
        m_ended();
}
