/*
 * Finds where the program's files live and creates folders and opens files there. The CQXDirMng
 * singleton fixes two bases when first used: the executable's folder, and a data folder taken from
 * QXSFTP_HOME, else the executable's folder if writable, else XDG_DATA_HOME or HOME/.local/share
 * with /qxsftp appended. JoinModulePath sends "user", "Log" and "temp" to the data folder and
 * every other name to the executable's folder. GetSubPath and the log helpers build on it and on
 * CreateDirPath. CQXFile wraps a C stream opened with a numbered mode.
 */
#include "QXDirMng.h"

#include "QXPlatform.h"
#include "QXPlatformFs.h"
#include "QXRawName.h"

QXString QXJoinLocalPath(const QXString& folder, const QXString& name) {
    return QXFormat(L"%s%c%s", folder, qxplat::kPathSep, name);
}

// Modes 1 to 5 map to w, a, r+, w+ and a+, and any other value maps to r; textOrBinary 0 appends
// t, 1 appends b, and any other value appends nothing, so (3, 1) gives "r+b".
std::string CQXFile::ModeText(unsigned char mode, unsigned char textOrBinary) {
    const char* m;
    switch (mode) {
    case 1:
        m = "w";
        break;
    case 2:
        m = "a";
        break;
    case 3:
        m = "r+";
        break;
    case 4:
        m = "w+";
        break;
    case 5:
        m = "a+";
        break;
    default:
        m = "r";
        break;
    }
    const char* t = textOrBinary == 0 ? "t" : textOrBinary == 1 ? "b" : "";
    return std::string(m) + t;
}

bool CQXFile::Open(unsigned char mode, unsigned char textOrBinary, const QXString& path) {
    // Closing first releases any stream this object already holds before it is reopened.
    Close();
    std::string modeText = ModeText(mode, textOrBinary);
    if (!qxplat::kHasTextMode && !modeText.empty() && modeText.back() == 't')
        modeText.pop_back();
    FILE* f = qxplat::OpenStream(QXRawEncode(path), modeText.c_str());
    if (!f) {
        m_path = L"";
        m_stream = nullptr;
        m_textFlag = 0;
        return false;
    }
    m_stream = f;
    m_path = path;
    m_textFlag = textOrBinary;
    long long sep = path.ReverseFind(qxplat::kPathSep);
    if (sep >= 1)
        m_name = path.Mid(sep + 1);
    m_size = qxplat::StreamSize(f);
    return true;
}

// Returns true when nothing is open; the stream pointer is cleared even if fclose fails, so the
// stream is never closed twice.
bool CQXFile::Close() {
    if (!m_stream)
        return true;
    int rc = fclose(m_stream);
    m_stream = nullptr;
    return rc == 0;
}

CQXDirMng* CQXDirMng::GetInstance() {
    // Built once on first call and never deleted, so environment changes after that first call
    // have no effect.
    static CQXDirMng* instance = new CQXDirMng();
    return instance;
}

CQXDirMng::CQXDirMng() {
    std::string exe = qxplat::ExecutablePath();
    m_exePath = QXString::FromUTF8(exe);
    // A separator at index 0, as in "/qxsftp", leaves the module path empty. Otherwise one doubled
    // trailing separator is dropped: "/opt/q//qxsftp" gives "/opt/q/" and then "/opt/q".
    long long sep = m_exePath.ReverseFind(qxplat::kPathSep);
    if (sep >= 1) {
        m_modulePath = m_exePath.Left(sep);
        if (m_modulePath.GetLength() > 1 &&
            m_modulePath[m_modulePath.GetLength() - 1] == qxplat::kPathSep)
            m_modulePath = m_modulePath.Left(static_cast<long long>(m_modulePath.GetLength()) - 1);
    } else if (sep == 0) {
        m_modulePath = QXString(L"");
    } else {
        m_modulePath = QXString(L"");
    }

    std::string home = qxplat::GetEnv("QXSFTP_HOME");
    if (!home.empty()) {
        m_dataPath = QXString::FromUTF8(home);
        TrimPath(m_dataPath);
    } else if (!m_modulePath.IsEmpty() && qxplat::CanWrite(m_modulePath.ToStdUTF8())) {
        m_dataPath = m_modulePath;
    } else {
        std::string xdg = qxplat::GetEnv("XDG_DATA_HOME");
        if (xdg.empty()) {
            std::string h = qxplat::GetEnv("HOME");
            if (!h.empty())
                xdg = h + "/.local/share";
        }
        // When neither XDG_DATA_HOME nor HOME is set, data falls back to the module folder even
        // though it is not writable.
        m_dataPath = xdg.empty() ? m_modulePath : QXString::FromUTF8(xdg + "/qxsftp");
    }
}

QXString CQXDirMng::JoinModulePath(const QXString& name) const {
    // Exact, case-sensitive matches only.
    bool writable = name == L"user" || name == L"Log" || name == L"temp";
    const QXString& base = writable ? m_dataPath : m_modulePath;
    if (base.IsEmpty())
        return QXString(L"");
    return QXJoinLocalPath(base, name);
}

QXString CQXDirMng::GetSubPath(const QXString& folder, const QXString& file, bool create) const {
    QXString f = JoinModulePath(folder);
    if (f.IsEmpty())
        return QXString(L"");
    // The result of creating the folder is ignored; the joined path is returned either way.
    if (create)
        CreateDirPath(f);
    return QXJoinLocalPath(f, file);
}

QXString CQXDirMng::GetLogDir() const {
    QXString dir = JoinModulePath(L"Log");
    // Logs name hosts, users and paths: the folder is its owner's alone.
    if (dir.IsEmpty() || !CreateDirPath(dir, kPrivateDirMode))
        return QXString(L"");
    qxplat::FileStatus st;
    std::string path = dir.ToStdUTF8();
    // CreateDirPath leaves existing folders untouched, so a log folder made earlier with another
    // mode is reset to private here; the SetMode result is ignored.
    if (qxplat::GetFileStatus(path, false, st) && st.isDir && st.mode != kPrivateDirMode)
        qxplat::SetMode(path, kPrivateDirMode);
    return dir;
}

QXString CQXDirMng::GetLogFilePath(const QXString& prefix) const {
    QXString dir = GetLogDir();
    if (dir.IsEmpty())
        return QXString(L"");
    qxplat::LocalTime t = qxplat::Now();
    QXString name;
    // The date is appended as eight digits, year then zero-padded month and day, so month 3 and
    // day 7 end in "0307".
    name.Format(L"%s%04u%02u%02u", prefix, t.year, t.month, t.day);
    name += L".log";
    return QXJoinLocalPath(dir, name);
}

// Drops trailing blanks and then one trailing separator only if it is not the first character, so
// "/data/ " becomes "/data" while "/" stays "/".
void CQXDirMng::TrimPath(QXString& path) {
    QXString p = path;
    p.TrimRight();
    long long sep = p.ReverseFind(qxplat::kPathSep);
    if (sep >= 1 && static_cast<size_t>(sep) == p.GetLength() - 1)
        p = p.Left(sep);
    path = p;
}

// Only the last piece gets lastMode, and intermediate folders get 0777; a folder that already
// exists keeps its mode.
bool CQXDirMng::CreateDirPath(const QXString& path, unsigned lastMode) {
    // Blanks are kept: "x " and "x" are different folders. Trailing separators
    // only give empty pieces, which are skipped.
    const std::wstring& s = path.Std();
    if (s.empty())
        return false;
    // Walk from the root down; every prefix ending before a separator is one folder.
    std::wstring built;
    size_t i = 0;
    // An absolute path keeps its leading separator so the walk starts at the root.
    if (s[0] == qxplat::kPathSep) {
        built = s.substr(0, 1);
        i = 1;
    }
    // Running to i == size lets a trailing separator yield one empty last piece, which ends the
    // loop. For "/a/b/" the loop creates "/a", then "/a/b", then stops.
    while (i <= s.size()) {
        size_t j = s.find(qxplat::kPathSep, i);
        bool last = j == std::wstring::npos;
        std::wstring piece = s.substr(i, last ? std::wstring::npos : j - i);
        built += piece;
        if (!piece.empty()) {
            std::string b = QXRawEncode(QXString(built));
            // The first failure returns at once, and folders already made stay in place.
            if (!qxplat::PathExists(b) && !qxplat::MakeDir(b, last ? lastMode : 0777))
                return false;
        }
        if (last)
            break;
        built += qxplat::kPathSep;
        i = j + 1;
    }
    return true;
}
