/*
 * Runs one copy or delete on a thread of its own and reports through the sink. Start stores the
 * sink and launches a thread that holds a shared_ptr to the job; Run lowers the thread's priority
 * and calls RunCopy or RunDelete, then emits Done and sets m_done. RunCopy first refuses a folder
 * pasted into itself, then has Scan build a plan and hands each entry to CopyEntry. RunDelete
 * removes each path, using DeleteTree for folders. m_stop, m_answer and m_done link the job thread
 * to callers through m_lock and m_cv, and Ask blocks until Reply or Stop.
 */
#include "QXLocalFileJob.h"

#include "QXThreadPriority.h"

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <unordered_set>

namespace fs = std::filesystem;

namespace {

// One fread/fwrite block of 1 MiB; a stop is also checked only between blocks of one file.
constexpr size_t kBlock = 1 << 20;
constexpr auto kProgressEvery = std::chrono::milliseconds(50);

// Code 0 marks a failure that has no system error behind it.
void Fail(QXLocalFileJob::Report& done, const fs::path& p, int code, std::string reason) {
    done.failures.push_back({p.u8string(), std::move(reason), code});
}

void Fail(QXLocalFileJob::Report& done, const fs::path& p, const std::error_code& ec) {
    Fail(done, p, ec.value(), ec.message());
}

// True when `inner` is `outer` or lies inside it.
bool IsInside(const fs::path& inner, const fs::path& outer) {
    // Errors are ignored. weakly_canonical resolves the existing part and normalises the rest.
    // Example: outer /a/b and inner /a/b/c match on "/", "a" and "b", so the result is true; with
    // inner /a/bc, "bc" differs from "b", so it is false.
    std::error_code ec;
    fs::path a = fs::weakly_canonical(inner, ec);
    fs::path b = fs::weakly_canonical(outer, ec);
    auto ia = a.begin();
    for (auto ib = b.begin(); ib != b.end(); ++ib, ++ia) {
        if (ia == a.end() || *ia != *ib)
            return false;
    }
    return true;
}

// The same directory entry under both names (a paste onto itself); links are not followed.
bool SameEntry(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    // Only the parent is canonicalised, so a link named by the last element is compared as itself,
    // not as what it points to.
    fs::path pa = fs::weakly_canonical(a.parent_path(), ec) / a.filename();
    fs::path pb = fs::weakly_canonical(b.parent_path(), ec) / b.filename();
    return pa == pb;
}

// Closes both streams on CopyFileData's early returns.
struct FileCloser {
    void operator()(FILE* f) const {
        if (f)
            std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

} // namespace

// size is 0 for anything but a regular file, and also when its size could not be read.
struct QXLocalFileJob::Entry {
    fs::path from;
    fs::path to;
    fs::file_type type;
    uint64_t size;
};

std::shared_ptr<QXLocalFileJob> QXLocalFileJob::MakeCopy(std::vector<std::string> from,
                                                         std::vector<std::string> to) {
    // The constructor is private, so make_shared cannot be used here.
    std::shared_ptr<QXLocalFileJob> job(new QXLocalFileJob(Kind::Copy));
    job->m_from = std::move(from);
    job->m_to = std::move(to);
    return job;
}

std::shared_ptr<QXLocalFileJob> QXLocalFileJob::MakeDelete(std::vector<std::string> paths) {
    std::shared_ptr<QXLocalFileJob> job(new QXLocalFileJob(Kind::Delete));
    job->m_from = std::move(paths);
    return job;
}

QXLocalFileJob::QXLocalFileJob(Kind kind) : m_kind(kind) {}

QXLocalFileJob::~QXLocalFileJob() {
    if (!m_thread.joinable())
        return;
    // The last holder may be the job's own thread, once its owner has let go.
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();
    else
        m_thread.join();
}

void QXLocalFileJob::Start(Sink sink) {
    {
        std::lock_guard<std::mutex> lock(m_sinkLock);
        m_sink = std::move(sink);
    }
    // The thread's own shared_ptr keeps the job alive after its owner lets go. The sink is set
    // before the thread starts, so the first report already finds it. Start may be called only
    // once, because assigning to a joinable std::thread terminates.
    m_thread = std::thread([self = shared_from_this()]() { self->Run(); });
}

void QXLocalFileJob::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Set under m_lock even though m_stop is atomic, so a waiter in Ask cannot check its
        // predicate and then miss this notify.
        m_stop = true;
    }
    m_cv.notify_all();
}

void QXLocalFileJob::Reply(Answer answer) {
    // A Stop answer goes through Stop, which both wakes Ask and halts the copy and delete loops.
    if (answer == Answer::Stop) {
        Stop();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_answer = answer;
    }
    m_cv.notify_all();
}

void QXLocalFileJob::CutSink() {
    std::lock_guard<std::mutex> lock(m_sinkLock);
    // Emit checks m_sink under this same lock, so once this returns no sink call is running and
    // none can start.
    m_sink = nullptr;
}

bool QXLocalFileJob::WaitDone(std::chrono::milliseconds limit) {
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_cv.wait_for(lock, limit, [this]() { return m_done; }))
            return false;
    }
    if (m_thread.joinable())
        m_thread.join();
    return true;
}

// The sink runs while m_sinkLock is held, so a sink that calls CutSink would block on that
// non-recursive mutex.
bool QXLocalFileJob::Emit(Report&& r) {
    std::lock_guard<std::mutex> lock(m_sinkLock);
    if (!m_sink)
        return false;
    m_sink(std::move(r));
    return true;
}

void QXLocalFileJob::Run() {
    // A copy may take minutes; the window must stay quick meanwhile.
    qxplat::LowerCurrentThreadPriority();
    Report done;
    done.type = Report::Done;
    if (m_kind == Kind::Copy)
        RunCopy(done);
    else
        RunDelete(done);
    // A stop that ended the job without other errors gives ECANCELED; an EINVAL refusal is kept as
    // it is.
    if (Stopped() && done.result == 0)
        done.result = ECANCELED;
    // Done is emitted before m_done is set, so when WaitDone returns true, Done has already been
    // delivered or dropped.
    Emit(std::move(done));
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_done = true;
    }
    m_cv.notify_all();
}

void QXLocalFileJob::Progress(const fs::path& current, bool force) {
    auto now = std::chrono::steady_clock::now();
    // force skips the throttle; the final report uses it so that the last counts always reach the
    // owner.
    if (!force && now - m_lastProgress < kProgressEvery)
        return;
    m_lastProgress = now;
    Report r;
    r.type = Report::Progress;
    r.doneBytes = m_doneBytes;
    r.totalBytes = m_totalBytes;
    r.doneEntries = m_doneEntries;
    r.totalEntries = m_totalEntries;
    r.current = current.filename().u8string();
    Emit(std::move(r));
}

QXLocalFileJob::Answer QXLocalFileJob::Ask(Question q, const fs::path& p) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Cleared before asking, so an earlier answer is not taken for this question.
        m_answer = Answer::None;
    }
    Report r;
    r.type = Report::Ask;
    r.question = q;
    r.current = p.u8string();
    if (!Emit(std::move(r))) {
        Stop(); // nobody left to answer
        return Answer::Stop;
    }
    std::unique_lock<std::mutex> lock(m_lock);
    // When a Stop and an answer arrive together, the Stop wins.
    m_cv.wait(lock, [this]() { return m_answer != Answer::None || m_stop; });
    return m_stop ? Answer::Stop : m_answer;
}

bool QXLocalFileJob::AskReplace(const fs::path& to) {
    // Once a "to all" answer is given, later conflicts are settled without a report; after
    // YesToAll, every later target is replaced.
    if (m_replaceAll != Answer::None)
        return m_replaceAll == Answer::YesToAll;
    Answer a = Ask(Question::Replace, to);
    if (a == Answer::YesToAll || a == Answer::NoToAll)
        m_replaceAll = a;
    return a == Answer::Yes || a == Answer::YesToAll;
}

void QXLocalFileJob::RunCopy(Report& done) {
    // Extra items in the longer of the two lists are ignored.
    size_t n = std::min(m_from.size(), m_to.size());
    // A folder pasted into itself would copy for ever: refuse the whole paste first.
    for (size_t i = 0; i < n; ++i) {
        fs::path from = fs::u8path(m_from[i]);
        std::error_code ec;
        // symlink_status is used, so a link to a folder is not treated as a folder.
        if (fs::is_directory(fs::symlink_status(from, ec)) && IsInside(fs::u8path(m_to[i]), from)) {
            done.result = EINVAL;
            return;
        }
    }
    std::vector<Entry> plan;
    for (size_t i = 0; i < n && !Stopped(); ++i)
        Scan(fs::u8path(m_from[i]), fs::u8path(m_to[i]), plan, done);
    // Folders do not count as entries; only regular files add bytes.
    for (const Entry& e : plan) {
        if (e.type != fs::file_type::directory)
            ++m_totalEntries;
        if (e.type == fs::file_type::regular)
            m_totalBytes += e.size;
    }
    // Entries inside a folder that could not be made are left out silently: the
    // folder's own failure names them all.
    std::unordered_set<std::string> failedDirs;
    for (const Entry& e : plan) {
        if (Stopped())
            return;
        // Scan plans each folder before its contents, so a failed parent is already known. Nested
        // folders are added too; e.g. if dest/x fails, dest/x/y is skipped and added, and so
        // dest/x/y/z is skipped as well.
        if (failedDirs.count(e.to.parent_path().native())) {
            if (e.type == fs::file_type::directory)
                failedDirs.insert(e.to.native());
            continue;
        }
        size_t failuresBefore = done.failures.size();
        CopyEntry(e, done);
        if (e.type == fs::file_type::directory && done.failures.size() > failuresBefore)
            failedDirs.insert(e.to.native());
        if (e.type != fs::file_type::directory)
            ++m_doneEntries;
        Progress(e.from, false);
    }
    // This final forced report carries an empty current name.
    Progress(fs::path(), true);
}

void QXLocalFileJob::Scan(const fs::path& from, const fs::path& to, std::vector<Entry>& plan,
                          Report& done) {
    std::error_code ec;
    fs::file_status st = fs::symlink_status(from, ec);
    if (ec) {
        Fail(done, from, ec);
        return;
    }
    if (!fs::is_directory(st)) {
        // A size that cannot be read still leaves the entry planned, with size 0.
        uint64_t size = fs::is_regular_file(st) ? fs::file_size(from, ec) : 0;
        plan.push_back({from, to, st.type(), ec ? 0 : size});
        return;
    }
    // Depth first with a stack: a folder comes before what it holds, and a deep
    // tree cannot run the thread out of stack.
    std::vector<std::pair<fs::path, fs::path>> folders{{from, to}};
    while (!folders.empty() && !Stopped()) {
        // Copied rather than referenced, because pop_back destroys the element.
        auto [dir, dest] = folders.back();
        folders.pop_back();
        // A folder that cannot be listed is never planned, so neither it nor anything inside it is
        // created.
        fs::directory_iterator it(dir, ec);
        if (ec) {
            Fail(done, dir, ec);
            continue;
        }
        plan.push_back({dir, dest, fs::file_type::directory, 0});
        for (const fs::directory_iterator end; it != end;) {
            const fs::path& p = it->path();
            // This is the entry's own status; links are not followed.
            fs::file_status cs = it->symlink_status(ec);
            if (ec) {
                Fail(done, p, ec);
            } else if (fs::is_directory(cs)) {
                folders.push_back({p, dest / p.filename()});
            } else {
                uint64_t size = fs::is_regular_file(cs) ? it->file_size(ec) : 0;
                plan.push_back({p, dest / p.filename(), cs.type(), ec ? 0 : size});
            }
            // Clears the error so that increment's result is judged on its own.
            ec.clear();
            // If increment fails, the rest of this folder is dropped, with one failure that names
            // the folder.
            it.increment(ec);
            if (ec) {
                Fail(done, dir, ec);
                break;
            }
        }
    }
}

void QXLocalFileJob::CopyEntry(const Entry& e, Report& done) {
    std::error_code ec;
    fs::file_status target = fs::symlink_status(e.to, ec);
    // A status error is treated as "target absent".
    bool exists = target.type() != fs::file_type::not_found && !ec;
    ec.clear();
    switch (e.type) {
    case fs::file_type::directory:
        // An existing folder is reused and merged into; an existing non-folder gives file_exists.
        if (!exists)
            fs::create_directory(e.to, ec);
        else if (!fs::is_directory(target))
            ec = std::make_error_code(std::errc::file_exists);
        if (ec)
            Fail(done, e.to, ec);
        return;
    case fs::file_type::symlink:
    case fs::file_type::regular:
        break;
    // Covers pipes, sockets, devices and unknown types.
    default:
        // Opening a pipe or a device would wait or read for ever.
        Fail(done, e.from, 0, "not a file, folder or link");
        return;
    }
    if (SameEntry(e.from, e.to)) {
        // Bytes that are skipped still count, so the progress bar reaches the total.
        m_doneBytes += e.size; // a file pasted onto itself stays as it is
        return;
    }
    if (exists) {
        if (fs::is_directory(target)) {
            Fail(done, e.to, std::make_error_code(std::errc::is_a_directory));
            return;
        }
        // A declined replace also counts its bytes as done.
        if (!AskReplace(e.to)) {
            m_doneBytes += e.size;
            return;
        }
    }
    if (e.type == fs::file_type::regular) {
        CopyFileData(e, done);
        return;
    }
    // The existing target is removed first. If that removal fails, the link is not copied and the
    // removal error is reported.
    if (exists)
        fs::remove(e.to, ec);
    if (!ec)
        fs::copy_symlink(e.from, e.to, ec);
    if (ec)
        Fail(done, e.from, ec);
}

bool QXLocalFileJob::CopyFileData(const Entry& e, Report& done) {
    // Written beside the target and renamed over it only when whole.
    fs::path part = e.to;
    // For example, "a.txt" is written as "a.txt.qxpart"; "wb" empties any part file already there.
    part += ".qxpart";
    // Cleared so that a leftover errno is not reported; if fopen sets none, EIO is reported.
    errno = 0;
    FilePtr in(std::fopen(e.from.c_str(), "rb"));
    if (!in) {
        Fail(done, e.from, std::error_code(errno ? errno : EIO, std::generic_category()));
        m_doneBytes += e.size;
        return false;
    }
    FilePtr out(std::fopen(part.c_str(), "wb"));
    if (!out) {
        Fail(done, e.to, std::error_code(errno ? errno : EIO, std::generic_category()));
        m_doneBytes += e.size;
        return false;
    }
    std::vector<char> buffer(kBlock);
    uint64_t copied = 0;
    int error = 0;
    while (!Stopped()) {
        size_t got = std::fread(buffer.data(), 1, buffer.size(), in.get());
        if (got > 0 && std::fwrite(buffer.data(), 1, got, out.get()) != got) {
            error = errno ? errno : EIO;
            break;
        }
        copied += got;
        m_doneBytes += got;
        Progress(e.from, false);
        // A short read ends the loop, and ferror tells EOF from error. A 2.5 MiB file reads 1, 1
        // and then 0.5 MiB; an exact 2 MiB file ends on a read of 0, and that read skips fwrite.
        if (got < buffer.size()) {
            if (std::ferror(in.get()))
                error = errno ? errno : EIO;
            break;
        }
    }
    // out is closed by hand so that a write error that shows only at fclose, while flushing, is
    // still caught.
    in.reset();
    if (std::fclose(out.release()) != 0 && !error)
        error = errno ? errno : EIO;
    // Tops up to the scanned size when fewer bytes were copied, for example after a stop or when
    // the file shrank.
    m_doneBytes += e.size > copied ? e.size - copied : 0;
    std::error_code ec;
    // On failure or stop the part file is removed and the target is left untouched.
    if (error || Stopped()) {
        fs::remove(part, ec);
        if (error)
            Fail(done, error == ENOSPC ? e.to : e.from,
                 std::error_code(error, std::generic_category()));
        return false;
    }
    // Permissions and modification time are copied best-effort; their errors are cleared and
    // ignored.
    fs::file_status st = fs::status(e.from, ec);
    if (!ec)
        fs::permissions(part, st.permissions(), ec);
    fs::file_time_type when = fs::last_write_time(e.from, ec);
    if (!ec)
        fs::last_write_time(part, when, ec);
    ec.clear();
    // Rename replaces the target in one step; until then the old target stays intact.
    fs::rename(part, e.to, ec);
    if (ec) {
        Fail(done, e.to, ec);
        fs::remove(part, ec);
        return false;
    }
    return true;
}

void QXLocalFileJob::RunDelete(Report& done) {
    for (const std::string& item : m_from) {
        if (Stopped())
            return;
        fs::path p = fs::u8path(item);
        std::error_code ec;
        fs::file_status st = fs::symlink_status(p, ec);
        // A folder (not a link to one) goes to DeleteTree; its failures are never asked about, and
        // its first error is added to folderErrors.
        if (!ec && fs::is_directory(st)) {
            if (int code = DeleteTree(p, done))
                done.folderErrors.push_back(code);
            continue;
        }
        // A status error skips the removal and goes straight to the question.
        if (!ec)
            fs::remove(p, ec);
        ++m_doneEntries;
        Progress(p, false);
        if (!ec)
            continue;
        // The question names the file; it needs no line in the end message.
        if (Ask(Question::ProceedAfterFailedDelete, p) != Answer::Yes) {
            done.refresh = false;
            return;
        }
    }
    Progress(fs::path(), true);
}

int QXLocalFileJob::DeleteTree(const fs::path& top, Report& done) {
    int first = 0;
    // Records the failure and keeps only the first error code.
    auto fail = [&](const fs::path& p, const std::error_code& ec) {
        Fail(done, p, ec);
        if (!first)
            first = ec.value();
    };
    // Children first: a folder is removed once everything in it has been.
    struct Folder {
        fs::path path;
        bool listed;
    };
    // listed is false until the folder's children have been pushed. Because they sit above it on
    // the stack, the folder is on top again only once all of them are gone.
    std::vector<Folder> folders{{top, false}};
    while (!folders.empty()) {
        if (Stopped())
            return first;
        if (folders.back().listed) {
            fs::path dir = folders.back().path;
            folders.pop_back();
            std::error_code ec;
            fs::remove(dir, ec);
            ++m_doneEntries;
            // A folder left non-empty by a failure below it needs no line of its own.
            if (ec && !(ec == std::errc::directory_not_empty && !done.failures.empty()))
                fail(dir, ec);
            else if (ec && !first)
                first = ec.value();
            continue;
        }
        folders.back().listed = true;
        fs::path dir = folders.back().path;
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        // A folder that cannot be listed is reported and popped without any attempt to remove it.
        if (ec) {
            fail(dir, ec);
            folders.pop_back();
            continue;
        }
        // A stop breaks out of the listing; the check at the top of the loop then returns.
        for (const fs::directory_iterator end; it != end && !Stopped();) {
            const fs::path& p = it->path();
            fs::file_status cs = it->symlink_status(ec);
            if (!ec && fs::is_directory(cs)) {
                folders.push_back({p, false});
            } else {
                // Files and links are removed directly; a status error skips the removal and is
                // reported.
                if (!ec)
                    fs::remove(p, ec);
                ++m_doneEntries;
                if (ec)
                    fail(p, ec);
                Progress(p, false);
            }
            ec.clear();
            it.increment(ec);
            if (ec) {
                fail(dir, ec);
                break;
            }
        }
    }
    return first;
}
