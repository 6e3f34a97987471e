#pragma once
// QXLocalFileJob: one copy or delete of local files and folder trees, run on a
// thread of its own so that the window never waits for the disk. No Qt, no widgets.
//
// The job reports through a sink that it calls on its own thread: progress (at most
// every 50 ms), a question it then waits on (replace an existing file, go on after a
// failed delete), and last a Done report. The owner answers with Answer(), stops it
// with Stop() (seen between files and between blocks of a large file), and cuts the
// sink with CutSink() before it goes away; a job whose sink is cut finishes quietly
// and cleans up after itself. Links are never followed: a link is copied or deleted
// as the link itself. A file is copied into a side file that replaces the target
// only when whole, so a stopped or failed copy never leaves a cut target behind.
//
// Start, Stop, Answer, CutSink and WaitDone may be called from any thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QXLocalFileJob : public std::enable_shared_from_this<QXLocalFileJob> {
public:
    enum class Question { Replace, ProceedAfterFailedDelete };
    enum class Answer { None, Yes, No, YesToAll, NoToAll, Stop };

    // An entry that could not be copied or deleted (paths are UTF-8).
    struct Failure {
        std::string path;
        std::string reason;
        int code = 0;
    };

    struct Report {
        enum Type { Progress, Ask, Done } type = Progress;
        // Progress: bytes for a copy; a delete only counts entries.
        uint64_t doneBytes = 0;
        uint64_t totalBytes = 0;
        uint64_t doneEntries = 0;
        uint64_t totalEntries = 0;
        std::string current;
        // Ask: the question and the path it is about.
        Question question = Question::Replace;
        // Done: 0, ECANCELED when stopped, or the error that refused the whole job
        // before anything was touched (EINVAL: a folder pasted into itself).
        int result = 0;
        // Done, delete: false when the user chose not to go on after a failure.
        bool refresh = true;
        // Done: what could not be copied, or deleted inside a folder (a file the
        // user was asked about is not repeated here).
        std::vector<Failure> failures;
        // Done, delete: per top-level folder that could not be removed completely,
        // the first error, in order.
        std::vector<int> folderErrors;
    };
    using Sink = std::function<void(Report&&)>;

    // Copies from[i] (file, link or folder tree) to to[i].
    static std::shared_ptr<QXLocalFileJob> MakeCopy(std::vector<std::string> from,
                                                    std::vector<std::string> to);
    // Deletes each path (a folder with everything in it).
    static std::shared_ptr<QXLocalFileJob> MakeDelete(std::vector<std::string> paths);

    ~QXLocalFileJob();
    QXLocalFileJob(const QXLocalFileJob&) = delete;
    QXLocalFileJob& operator=(const QXLocalFileJob&) = delete;

    void Start(Sink sink);
    void Stop();
    // The answer to the question last asked.
    void Reply(Answer answer);
    // No report is made after this returns. A job still running then keeps itself
    // alive until its thread ends, so the owner may simply let go of it.
    void CutSink();
    // Waits at most `limit` for the thread to end; true (and the thread joined) when it has.
    bool WaitDone(std::chrono::milliseconds limit);

private:
    enum class Kind { Copy, Delete };
    struct Entry;

    explicit QXLocalFileJob(Kind kind);
    void Run();
    void RunCopy(Report& done);
    void RunDelete(Report& done);
    void Scan(const std::filesystem::path& from, const std::filesystem::path& to,
              std::vector<Entry>& plan, Report& done);
    void CopyEntry(const Entry& e, Report& done);
    bool CopyFileData(const Entry& e, Report& done);
    // Removes the tree under `p` (not following links); the first error, 0 when none.
    int DeleteTree(const std::filesystem::path& p, Report& done);
    // Replace question with the "to all" answers remembered; true to replace.
    bool AskReplace(const std::filesystem::path& to);
    Answer Ask(Question q, const std::filesystem::path& p);
    void Progress(const std::filesystem::path& current, bool force);
    bool Emit(Report&& r);
    bool Stopped() const { return m_stop.load(); }

    Kind m_kind;
    std::vector<std::string> m_from;
    std::vector<std::string> m_to;

    std::atomic<bool> m_stop{false};
    std::mutex m_lock; // m_answer, m_done
    std::condition_variable m_cv;
    Answer m_answer = Answer::None;
    bool m_done = false;
    std::thread m_thread;

    std::mutex m_sinkLock;
    Sink m_sink;

    // Job thread only.
    Answer m_replaceAll = Answer::None;
    uint64_t m_doneBytes = 0, m_totalBytes = 0, m_doneEntries = 0, m_totalEntries = 0;
    std::chrono::steady_clock::time_point m_lastProgress{};
};
