#pragma once
// CQXLogMng: the program's one diagnostic log. Off by default; QXSFTP_LOG=1 in the
// environment (or SetEnabled) turns it on. When off, a call costs one flag test.
// Debug lines go to standard error, file lines are appended (UTF-8) to a dated
// file whose path the caller asks of CQXDirMng::GetLogFilePath for each line.
// Called from any thread; file lines from different threads interleave line by line.

#include "QXString.h"

#include <atomic>

class CQXLogMng {
public:
    static constexpr size_t kMessageLimit = 1024;

    static CQXLogMng* GetInstance();
    virtual ~CQXLogMng() = default;

    bool IsEnabled() const { return m_enabled.load(std::memory_order_relaxed); }
    void SetEnabled(bool on) { m_enabled.store(on, std::memory_order_relaxed); }

    // "[hh:mm:ss:mmm]:message\n" to the debug output.
    template <class... A> void LogDebug(const wchar_t* fmt, const A&... args) {
        if (!IsEnabled())
            return;
        qxfmt::Arg list[sizeof...(A) + 1] = {qxfmt::MakeArg(args)...};
        WriteDebug(qxfmt::FormatArgs(fmt, list, sizeof...(A), kMessageLimit));
    }
    // "[yyyy/mm/dd][hh:mm:ss:mmm] message\n" appended to the file; an empty path
    // or a file that cannot be opened is skipped silently.
    template <class... A>
    void LogToFile(const QXString& path, const wchar_t* fmt, const A&... args) {
        if (!IsEnabled())
            return;
        qxfmt::Arg list[sizeof...(A) + 1] = {qxfmt::MakeArg(args)...};
        WriteFile(path, qxfmt::FormatArgs(fmt, list, sizeof...(A), kMessageLimit));
    }

private:
    CQXLogMng();
    void WriteDebug(const std::wstring& message);
    void WriteFile(const QXString& path, const std::wstring& message);

    std::atomic<bool> m_enabled{false};
};

// Shorthand for the common case.
template <class... A> inline void QXLogDebug(const wchar_t* fmt, const A&... args) {
    CQXLogMng* log = CQXLogMng::GetInstance();
    if (log->IsEnabled())
        log->LogDebug(fmt, args...);
}
