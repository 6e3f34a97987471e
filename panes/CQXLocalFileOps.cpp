/*
 * Runs one local copy or delete job at a time on the job's own thread and drives its side of the
 * UI on the owner's thread. Begin starts the job, whose reports come back as posted
 * CQXReportEvents tagged with a serial; event() drops those of an earlier job and hands Progress,
 * Ask and Done to their handlers. A progress dialog appears only after a delay and hides whenever
 * a question or another modal box is up. Questions and the end message go through the host's box
 * queue via Post. EndJob clears the shared state, and StopAndWait stops, cuts the sink and waits
 * with a bound; it runs on window close, on destruction and on request.
 */
#include "CQXLocalFileOps.h"

#include "QXOverwriteDialog.h"
#include "QXPlatformFile.h"
#include "QXLogMng.h"
#include "QXQtText.h"
#include "QXRawName.h"
#include "QXWinUtilFunc.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cerrno>

namespace {

// Window title of the progress dialog and of every box opened here.
const QString kTitle = QStringLiteral("QXSFTP");
// A quick copy shows no dialog at all.
constexpr int kProgressDelayMs = 300;
// How often a running job looks whether its progress dialog may show.
constexpr int kProgressCheckMs = 200;
// The end message names at most this many entries.
constexpr size_t kListedFailures = 15;

// Registered once for the process, so report events never clash with other custom event types.
const QEvent::Type kReportEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// A job's report, moved to the UI thread.
class CQXReportEvent : public QEvent {
public:
    // The serial is the value m_serial had when the reporting job began; event() compares it with
    // the current one.
    CQXReportEvent(unsigned serial, QXLocalFileJob::Report&& r)
        : QEvent(kReportEvent), m_serial(serial), m_report(std::move(r)) {}
    unsigned m_serial;
    QXLocalFileJob::Report m_report;
};

QXString Utf8(const std::string& s) {
    return QXString::FromUTF8(s);
}

// "\n\n<heading>\n<path>: <reason>..." for the end message; "" without failures.
QXString FailureList(const std::vector<QXLocalFileJob::Failure>& failures, const wchar_t* heading) {
    // For 20 failures this gives the heading, 15 "path: reason" lines and "... and 5 more.".
    if (failures.empty())
        return QXString(L"");
    QXString text = QXFormat(L"\n\n%s", QXString(heading));
    for (size_t i = 0; i < failures.size() && i < kListedFailures; ++i)
        text += QXFormat(L"\n%s: %s", QXRawDecode(failures[i].path), Utf8(failures[i].reason));
    if (failures.size() > kListedFailures)
        text +=
            QXFormat(L"\n... and %d more.", static_cast<int>(failures.size() - kListedFailures));
    return text;
}

} // namespace

// m_post may be empty; Post then opens boxes at once instead of queueing them.
CQXLocalFileOps::CQXLocalFileOps(QWidget* owner, BoxPoster post)
    : QObject(owner), m_owner(owner), m_post(std::move(post)) {
    m_progressCheck = new QTimer(this);
    m_progressCheck->setInterval(kProgressCheckMs);
    // The timer re-checks visibility because a modal box of the window can open or close without
    // this object being told.
    connect(m_progressCheck, &QTimer::timeout, this, [this]() { SyncProgress(); });
}

// Stopping here also cuts the job's sink, so no report is posted to this object after it is gone.
CQXLocalFileOps::~CQXLocalFileOps() {
    StopAndWait();
}

// from[i] pairs with to[i]; entries beyond the shorter array are ignored. The lists are kept only
// once Begin accepts, for SourceOf.
bool CQXLocalFileOps::StartCopy(const QXStringArray& from, const QXStringArray& to) {
    std::vector<std::string> f, t;
    for (size_t i = 0; i < from.GetCount() && i < to.GetCount(); ++i) {
        f.push_back(QXRawEncode(from[i]));
        t.push_back(QXRawEncode(to[i]));
    }
    if (!Begin(QXLocalFileJob::MakeCopy(std::move(f), std::move(t)), true))
        return false;
    m_from = from;
    m_to = to;
    return true;
}

bool CQXLocalFileOps::StartDelete(const QXStringArray& paths) {
    std::vector<std::string> p;
    for (const QXString& path : paths)
        p.push_back(QXRawEncode(path));
    return Begin(QXLocalFileJob::MakeDelete(std::move(p)), false);
}

// Returns false while another job still holds m_job; the job passed in is then released unstarted.
bool CQXLocalFileOps::Begin(std::shared_ptr<QXLocalFileJob> job, bool copy) {
    if (m_job)
        return false;
    m_job = std::move(job);
    m_copy = copy;
    // Each start gets a new serial; reports, the delayed show and queued questions of an older job
    // compare it and do nothing.
    unsigned serial = ++m_serial;
    // Closing the window stops the job before anything of the window goes away.
    m_watched = m_owner->window();
    // The filter lets eventFilter stop the job on the window's Close, before the window's children
    // are destroyed.
    m_watched->installEventFilter(this);
    EnsureProgressDialog();
    m_progressText->setText(copy ? QStringLiteral("Copying...") : QStringLiteral("Deleting..."));
    if (copy)
        m_progressBar->setRange(0, 1000);
    else
        m_progressBar->setRange(0, 0); // a delete does not count ahead: a busy bar
    m_progressBar->setValue(0);
    // The sink runs on the job's thread and only posts; the job's sink is cut
    // before this object goes away.
    m_job->Start([this, serial](Report&& r) {
        QCoreApplication::postEvent(this, new CQXReportEvent(serial, std::move(r)));
    });
    m_progressDue = false;
    m_asking = false;
    m_newerForAll = false;
    // Fires once after the delay; a job that ended or was replaced in the meantime fails the
    // check, so a short copy never shows the dialog.
    QTimer::singleShot(kProgressDelayMs, this, [this, serial]() {
        if (m_job && serial == m_serial) {
            m_progressDue = true;
            SyncProgress();
        }
    });
    m_progressCheck->start();
    return true;
}

void CQXLocalFileOps::EnsureProgressDialog() {
    if (m_progress)
        return;
    m_progress = new QDialog(m_owner, Qt::Dialog);
    m_progress->setObjectName(QStringLiteral("LocalProgress"));
    m_progress->setWindowTitle(kTitle);
    m_progress->setModal(false);
    auto* layout = new QVBoxLayout(m_progress);
    m_progressText = new QLabel(m_progress);
    m_progressText->setMinimumWidth(360);
    m_progressBar = new QProgressBar(m_progress);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), m_progress);
    cancel->setObjectName(QStringLiteral("Cancel"));
    layout->addWidget(m_progressText);
    layout->addWidget(m_progressBar);
    layout->addWidget(cancel, 0, Qt::AlignRight);
    // Cancel and the window's close button both stop the job; its Done report ends it.
    connect(cancel, &QPushButton::clicked, m_progress, &QDialog::reject);
    connect(m_progress, &QDialog::rejected, this, [this]() {
        if (m_job)
            m_job->Stop();
    });
}

void CQXLocalFileOps::SyncProgress() {
    if (!m_progress)
        return;
    // Never above a box: the job's question, or one of the window's queue (a modal
    // box), must stay clickable.
    bool show = m_job && m_progressDue && !m_asking && !QApplication::activeModalWidget();
    if (show != m_progress->isVisible())
        m_progress->setVisible(show);
}

// Either queued behind the window's other boxes, or opened immediately when no poster was given.
void CQXLocalFileOps::Post(IQXPaneHost::BoxOpener open, std::function<bool()> wanted) {
    if (m_post)
        m_post(std::move(open), std::move(wanted));
    else
        IQXPaneHost::OpenNow(open, wanted);
}

bool CQXLocalFileOps::event(QEvent* e) {
    if (e->type() != kReportEvent)
        return QObject::event(e);
    auto* re = static_cast<CQXReportEvent*>(e);
    if (!m_job || re->m_serial != m_serial)
        return true; // a job stopped earlier
    switch (re->m_report.type) {
    case Report::Progress:
        OnProgress(re->m_report);
        break;
    case Report::Ask:
        OnAsk(re->m_report);
        break;
    case Report::Done:
        OnDone(re->m_report);
        break;
    }
    return true;
}

void CQXLocalFileOps::OnProgress(const Report& r) {
    if (!m_progress)
        return;
    QString name = QString::fromStdString(r.current);
    if (m_copy) {
        int value = 0;
        // Bytes take precedence: 250 of 1000 bytes gives 250. With no bytes to count (for example
        // only empty files), 3 of 4 entries gives 750. Division is skipped when the total is zero.
        if (r.totalBytes > 0)
            value = static_cast<int>(r.doneBytes * 1000 / r.totalBytes);
        else if (r.totalEntries > 0)
            value = static_cast<int>(r.doneEntries * 1000 / r.totalEntries);
        m_progressBar->setValue(std::min(value, 1000));
        m_progressText->setText(
            QStringLiteral("Copying %1 of %2: %3\n%4 of %5")
                .arg(std::min(r.doneEntries + 1, r.totalEntries))
                .arg(r.totalEntries)
                .arg(name)
                .arg(QXToQString(CQXWinUtilFunc::FormatByteSize(r.doneBytes)))
                .arg(QXToQString(CQXWinUtilFunc::FormatByteSize(r.totalBytes))));
    } else {
        m_progressText->setText(QStringLiteral("Deleted %1: %2").arg(r.doneEntries).arg(name));
    }
}

void CQXLocalFileOps::OnAsk(const Report& r) {
    // The question must never sit under the progress dialog.
    m_asking = true;
    SyncProgress();
    QXString path = QXRawDecode(r.current);
    if (r.question == QXLocalFileJob::Question::Replace) {
        AskReplace(path);
        return;
    }
    QXString text = QXFormat(
        L"\"%s\" deletion failed.\nDo you want to proceed with the rest of the files?", path);
    QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No;
    // It waits its turn with the window's other boxes; the job waits for the answer.
    unsigned serial = m_serial;
    QPointer<CQXLocalFileOps> self(this);
    Post(
        [self, text, buttons](IQXPaneHost::BoxDone done) {
            QMessageBox* box = self->OpenBox(QMessageBox::Question, QStringLiteral("LocalQuestion"),
                                             text, buttons, std::move(done));
            self->m_question = box;
            connect(box, &QMessageBox::finished, self,
                    [self](int button) { self->OnAnswer(button); });
        },
        [self, serial]() { return self && self->m_job && self->m_serial == serial; });
}

// Maps a copy target back to its source: an exact match in m_to, or a path under a copied folder,
// so "/dst/a/b" with to "/dst" and from "/src" gives "/src/a/b". The '/' check stops "/dstX" from
// matching "/dst". Comparison is on raw-encoded bytes. Returns "" when nothing matches.
QXString CQXLocalFileOps::SourceOf(const QXString& target) const {
    std::string t = QXRawEncode(target);
    for (size_t i = 0; i < m_to.GetCount() && i < m_from.GetCount(); ++i) {
        std::string to = QXRawEncode(m_to[i]);
        if (t == to)
            return m_from[i];
        if (t.size() > to.size() && t.compare(0, to.size(), to) == 0 && t[to.size()] == '/')
            return QXRawDecode(QXRawEncode(m_from[i]) + t.substr(to.size()));
    }
    return QXString(L"");
}

// Strictly newer: equal modification times count as not newer, and a source that cannot be found
// is never newer.
bool CQXLocalFileOps::SourceIsNewer(const QXString& target) const {
    qxplat::LocalPathInfo source = qxplat::InspectLocalPath(QXRawEncode(SourceOf(target)));
    qxplat::LocalPathInfo existing = qxplat::InspectLocalPath(QXRawEncode(target));
    return source.exists && source.mtime > existing.mtime;
}

void CQXLocalFileOps::AskReplace(const QXString& target) {
    // After "overwrite if newer, for all" each later conflict is answered here without a dialog.
    if (m_newerForAll) {
        m_asking = false;
        m_job->Reply(SourceIsNewer(target) ? QXLocalFileJob::Answer::Yes
                                           : QXLocalFileJob::Answer::No);
        SyncProgress();
        return;
    }
    QXOverwriteConflict c;
    c.upload = false;
    c.localCopy = true;
    c.targetPath = target;
    c.sourcePath = SourceOf(target);
    qxplat::LocalPathInfo existing = qxplat::InspectLocalPath(QXRawEncode(target));
    qxplat::LocalPathInfo source = qxplat::InspectLocalPath(QXRawEncode(c.sourcePath));
    // The name shown is the part after the last '/', or the whole path without one.
    long long slash = target.ReverseFind(L'/');
    c.name = slash < 0 ? target : target.Mid(slash + 1);
    c.target = QXFileFacts{existing.exists, existing.size, existing.mtime};
    c.source = QXFileFacts{source.exists, source.size, source.mtime};
    unsigned serial = m_serial;
    QPointer<CQXLocalFileOps> self(this);
    Post(
        [self, c, target](IQXPaneHost::BoxDone done) {
            self->SyncProgress(); // hidden before the question opens above it
            auto* dialog = new QXOverwriteDialog(c, self->m_owner);
            dialog->setObjectName(QStringLiteral("LocalQuestion"));
            // The queue's done callback runs when the dialog is destroyed, however it ends.
            connect(dialog, &QObject::destroyed, [done]() { done(); });
            connect(
                dialog, &QXOverwriteDialog::answered, self,
                [self, target](const QXOverwriteAnswer& a) { self->OnReplaceAnswer(target, a); });
            self->m_question = dialog;
            dialog->open();
        },
        [self, serial]() { return self && self->m_job && self->m_serial == serial; });
}

void CQXLocalFileOps::OnReplaceAnswer(const QXString& target, const QXOverwriteAnswer& a) {
    m_question = nullptr;
    m_asking = false;
    if (!m_job)
        return;
    using A = QXLocalFileJob::Answer;
    // Stop unless the action maps to something below.
    A answer = A::Stop;
    switch (a.action) {
    case QXOverwriteAction::Overwrite:
        answer = a.toAll ? A::YesToAll : A::Yes;
        break;
    case QXOverwriteAction::Skip:
        answer = a.toAll ? A::NoToAll : A::No;
        break;
    // The job has no answer for "if newer", so each conflict is decided here by comparing
    // modification times.
    case QXOverwriteAction::OverwriteIfNewer:
        // The job knows no "newer"; each later question is answered here instead.
        m_newerForAll = a.toAll;
        answer = SourceIsNewer(target) ? A::Yes : A::No;
        break;
    default:
        break; // Cancel (and what a local copy does not offer) stops the job
    }
    m_job->Reply(answer);
    SyncProgress();
}

QMessageBox* CQXLocalFileOps::OpenBox(QMessageBox::Icon icon, const QString& name,
                                      const QXString& text, QMessageBox::StandardButtons buttons,
                                      IQXPaneHost::BoxDone done) {
    SyncProgress(); // hidden before anything opens above it
    // Deleted on close, which fires destroyed and so the done callback that lets the window's
    // queue move on.
    auto* box = new QMessageBox(icon, kTitle, QXToQString(text), buttons, m_owner);
    box->setObjectName(name);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // The window's queue goes on once the box is gone, however it went (answered,
    // closed with its job, or deleted with its window).
    connect(box, &QObject::destroyed, [done]() { done(); });
    box->open();
    return box;
}

void CQXLocalFileOps::OnAnswer(int button) {
    m_question = nullptr;
    m_asking = false;
    if (!m_job)
        return;
    using A = QXLocalFileJob::Answer;
    // Cancel, Escape and the close button stop the job.
    static const std::pair<int, A> kAnswers[] = {{QMessageBox::Yes, A::Yes},
                                                 {QMessageBox::No, A::No},
                                                 {QMessageBox::YesToAll, A::YesToAll},
                                                 {QMessageBox::NoToAll, A::NoToAll}};
    A answer = A::Stop;
    for (const auto& [b, a] : kAnswers)
        if (b == button)
            answer = a;
    m_job->Reply(answer);
    SyncProgress();
}

void CQXLocalFileOps::OnDone(const Report& r) {
    // The Done report is the thread's last act.
    m_job->WaitDone(kStopLimit);
    bool copy = m_copy;
    EndJob();
    QXLogDebug(L"Local %s result %d, %d failed", copy ? L"copy" : L"delete", r.result,
               static_cast<int>(r.failures.size()));
    QXString text(L"");
    // ECANCELED means the user stopped the copy and gets no message; any other nonzero result gets
    // one line with its code.
    if (copy && r.result != 0 && r.result != ECANCELED) {
        text = QXFormat(L"file/folder copy error(%d) has occurred.", r.result);
    } else if (copy && !r.failures.empty()) {
        // Reports the first nonzero failure code, or EIO when every failure has code 0.
        int code = EIO;
        for (const auto& f : r.failures)
            if (f.code != 0) {
                code = f.code;
                break;
            }
        text = QXFormat(L"file/folder copy error(%d) has occurred.", code);
        text += FailureList(r.failures, L"These could not be copied:");
    } else if (!copy && !r.failures.empty()) {
        // For a delete, folder error lines are shown only when there are also failed entries,
        // followed by the list of those entries.
        for (int code : r.folderErrors) {
            if (!text.IsEmpty())
                text += L"\n";
            text += QXFormat(L"folder delete error(%d) has occurred.", code);
        }
        text += FailureList(r.failures, L"These could not be deleted:");
    }
    if (!text.IsEmpty())
        ShowMessage(text);
    // Emitted on every end, with or without a message; r.refresh tells the listener whether to
    // list its folder again.
    emit Finished(r.refresh);
}

// The predicate only checks that this object still exists, so the message still opens after the
// job is gone.
void CQXLocalFileOps::ShowMessage(const QXString& text) {
    QPointer<CQXLocalFileOps> self(this);
    Post(
        [self, text](IQXPaneHost::BoxDone done) {
            self->m_message =
                self->OpenBox(QMessageBox::Information, QStringLiteral("LocalMessage"), text,
                              QMessageBox::Ok, std::move(done));
        },
        [self]() { return !self.isNull(); });
}

// Removes the close filter, releases the job, stops the timer and the delayed show, hides the
// progress dialog and closes any open question.
void CQXLocalFileOps::EndJob() {
    if (m_watched)
        m_watched->removeEventFilter(this);
    m_watched = nullptr;
    m_job.reset();
    m_progressCheck->stop();
    m_progressDue = false;
    m_asking = false;
    if (m_progress)
        m_progress->hide();
    if (m_question) {
        // Its answer would go nowhere now.
        m_question->disconnect(this);
        m_question->close();
        m_question = nullptr;
    }
}

// Stop asks the job to end, CutSink keeps further reports from being posted, and WaitDone waits at
// most limit. EndJob runs either way; the return value says whether the thread ended in time. With
// no job it returns true at once.
bool CQXLocalFileOps::StopAndWait(std::chrono::milliseconds limit) {
    if (!m_job)
        return true;
    m_job->Stop();
    m_job->CutSink();
    bool ended = m_job->WaitDone(limit);
    if (!ended)
        QXLogDebug(L"Local job did not stop within %d ms; it ends on its own",
                   static_cast<int>(limit.count()));
    EndJob();
    return ended;
}

bool CQXLocalFileOps::eventFilter(QObject* watched, QEvent* e) {
    // The Close event still goes on to its normal handling.
    if (watched == m_watched && e->type() == QEvent::Close)
        StopAndWait();
    return QObject::eventFilter(watched, e);
}
