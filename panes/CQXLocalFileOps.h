#pragma once
// CQXLocalFileOps: the local pane's copy and delete of files and folder trees. The
// work runs on a QXLocalFileJob thread; this object is its face on the UI thread:
// a non-modal progress dialog with Cancel, the questions the job asks (a file that
// exists: the transfers' overwrite dialog with both files' size and date, Overwrite,
// Overwrite if newer, Skip, Cancel and "Apply to all"; "go on after a failed
// delete?"),
// and one message at the end that names every entry that failed. The questions and
// the message wait their turn in the window's queue of boxes (the poster given at
// construction); the progress dialog stays hidden while a question waits or any
// modal box is open, so it never covers one. No box here runs an event loop of its
// own: each is opened and answers through a signal.
//
// One job at a time. When the owner's window closes, or this object is deleted, a
// running job is stopped and waited for, for a bounded time; a job that does not end
// in time (a hung disk) runs on alone, unseen, and cleans up after itself.
// UI thread only.

#include "IQXPaneHost.h"
#include "QXLocalFileJob.h"
#include "QXOverwrite.h"
#include "QXString.h"

#include <QDialog>
#include <QMessageBox>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QTimer;
class QWidget;

class CQXLocalFileOps : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kStopLimit{3000};

    // Puts a box in the window's queue (IQXPaneHost::QueueBox); empty opens at once.
    using BoxPoster = std::function<void(IQXPaneHost::BoxOpener, std::function<bool()>)>;

    // Dialogs and boxes are shown over `owner`.
    explicit CQXLocalFileOps(QWidget* owner, BoxPoster post = {});
    ~CQXLocalFileOps() override;

    // Copies from[i] (file, link or folder tree) to to[i]. False when a job runs.
    bool StartCopy(const QXStringArray& from, const QXStringArray& to);
    // Deletes the paths (folders with all they hold), without asking first.
    bool StartDelete(const QXStringArray& paths);
    bool IsBusy() const { return m_job != nullptr; }
    // Stops the running job and waits for its thread at most `limit`; no end message
    // and no Finished follow. True when nothing runs any more.
    bool StopAndWait(std::chrono::milliseconds limit = kStopLimit);

    // For tests and screenshots: the progress dialog (null before the first job), the
    // open question (a QXOverwriteDialog for a file that exists, else a QMessageBox;
    // null while it waits its turn), the last end message.
    QDialog* GetProgressDialog() const { return m_progress; }
    QDialog* GetQuestion() const { return m_question; }
    QMessageBox* GetLastMessage() const { return m_message; }
    // The job has run long enough to show its progress (when nothing is above it).
    bool IsProgressDue() const { return m_progressDue; }

signals:
    // A job has ended and its message (if any) is shown. refresh is false when the
    // user chose to stop a delete after a failure.
    void Finished(bool refresh);

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    using Report = QXLocalFileJob::Report;
    bool Begin(std::shared_ptr<QXLocalFileJob> job, bool copy);
    void OnProgress(const Report& r);
    void OnAsk(const Report& r);
    // A window-modal box over the owner; `done` is called when it is gone.
    QMessageBox* OpenBox(QMessageBox::Icon icon, const QString& name, const QXString& text,
                         QMessageBox::StandardButtons buttons, IQXPaneHost::BoxDone done);
    void OnAnswer(int button);
    // A file of the copy exists: asked with the overwrite dialog, unless an
    // "all" answer of this job decides.
    void AskReplace(const QXString& target);
    void OnReplaceAnswer(const QXString& target, const QXOverwriteAnswer& a);
    // The file of the copy that goes to `target` ("" when not found).
    QXString SourceOf(const QXString& target) const;
    bool SourceIsNewer(const QXString& target) const;
    void OnDone(const Report& r);
    // Shows the progress dialog when it is due and nothing should be above it; hides
    // it otherwise.
    void SyncProgress();
    void EnsureProgressDialog();
    void ShowMessage(const QXString& text);
    void Post(IQXPaneHost::BoxOpener open, std::function<bool()> wanted);
    void EndJob();

    QWidget* m_owner;
    BoxPoster m_post;
    std::shared_ptr<QXLocalFileJob> m_job;
    bool m_copy = true;
    // Tells the reports of the job that runs from those of one stopped earlier.
    unsigned m_serial = 0;
    QPointer<QWidget> m_watched;
    QPointer<QDialog> m_progress;
    QLabel* m_progressText = nullptr;
    QProgressBar* m_progressBar = nullptr;
    // Checks the progress dialog's place while a job runs (other boxes come and go).
    QTimer* m_progressCheck = nullptr;
    bool m_progressDue = false; // the job has run long enough to show its progress
    bool m_asking = false;      // a question of the job waits for its answer
    QPointer<QDialog> m_question;
    // The copy that runs: its sources and targets, and whether "Overwrite if newer"
    // was chosen for all of it.
    QXStringArray m_from;
    QXStringArray m_to;
    bool m_newerForAll = false;
    QPointer<QMessageBox> m_message;
};
