/*
 * Builds the log's one instance, reads the QXSFTP_LOG switch once when it is built, and stamps
 * each formatted message with the local time before it goes to the debug output or is appended to
 * a file.
 */
#include "QXLogMng.h"

#include "QXPlatform.h"
#include "QXPlatformFs.h"

CQXLogMng* CQXLogMng::GetInstance() {
    static CQXLogMng* instance = new CQXLogMng();
    return instance;
}

CQXLogMng::CQXLogMng() {
    std::string v = qxplat::GetEnv("QXSFTP_LOG");
    // Only these exact lower-case spellings turn logging on; "TRUE", "yes" or an unset variable
    // leave it off until SetEnabled.
    m_enabled = (v == "1" || v == "true" || v == "on");
}

void CQXLogMng::WriteDebug(const std::wstring& message) {
    qxplat::LocalTime t = qxplat::Now();
    QXString line;
    line.Format(L"[%02u:%02u:%02u:%03u]:%s\n", t.hour, t.minute, t.second, t.millisecond, message);
    qxplat::DebugOutput(line.ToStdUTF8());
}

void CQXLogMng::WriteFile(const QXString& path, const std::wstring& message) {
    // An empty path returns before the clock is read, so nothing is formatted or written.
    if (path.IsEmpty())
        return;
    qxplat::LocalTime t = qxplat::Now();
    QXString line;
    line.Format(L"[%04u/%02u/%02u][%02u:%02u:%02u:%03u] %s\n", t.year, t.month, t.day, t.hour,
                t.minute, t.second, t.millisecond, message);
    // One write per line with O_APPEND, so lines of several threads never mix.
    qxplat::AppendToPrivateFile(path.ToStdUTF8(), line.ToStdUTF8());
}
