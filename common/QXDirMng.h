#pragma once
// Program folders, path helpers and the file handle wrapper.
//
// "config" and "res" (read-only data) sit beside the executable. The writable
// folders "user", "Log" and "temp" sit beside the executable when that folder is
// writable, otherwise in the user's data folder ($XDG_DATA_HOME/qxsftp). The
// environment variable QXSFTP_HOME moves the writable folders (tests use it so
// they never touch a real user's settings).
//
// Local paths use the native separator (qxplat::kPathSep). The singletons are
// created on first use on the main thread; afterwards any thread may call them.

#include "QXString.h"

#include <cstdint>
#include <cstdio>

// Joins two local path pieces with the native separator ("%s/%s"); nothing is
// added or removed.
QXString QXJoinLocalPath(const QXString& folder, const QXString& name);

class CQXFile {
public:
    CQXFile() = default;
    virtual ~CQXFile() { Close(); }
    CQXFile(const CQXFile&) = delete;
    CQXFile& operator=(const CQXFile&) = delete;

    // mode: 1 "w", 2 "a", 3 "r+", 4 "w+", 5 "a+", anything else "r";
    // textOrBinary: 0 "t" (ignored on POSIX), 1 "b", anything else "".
    bool Open(unsigned char mode, unsigned char textOrBinary, const QXString& path);
    bool Close();

    FILE* GetStream() const { return m_stream; }
    const QXString& GetPath() const { return m_path; }
    const QXString& GetName() const { return m_name; }
    uint64_t GetSize() const { return m_size; }
    int GetTextFlag() const { return m_textFlag; }
    // The C mode text Open uses for these arguments.
    static std::string ModeText(unsigned char mode, unsigned char textOrBinary);

private:
    FILE* m_stream = nullptr;
    int m_textFlag = 0;
    QXString m_path;
    uint64_t m_size = 0;
    QXString m_name;
};

class CQXDirMng {
public:
    static CQXDirMng* GetInstance();
    virtual ~CQXDirMng() = default;

    const QXString& GetModulePath() const { return m_modulePath; }
    const QXString& GetExePath() const { return m_exePath; }
    // Folder for writable data ("user", "Log", "temp").
    const QXString& GetDataPath() const { return m_dataPath; }

    // The path of `name` beside the executable (writable folders go to the data
    // folder); "" when the program folder is unknown.
    QXString JoinModulePath(const QXString& name) const;
    // Path of a file inside a program folder; creates the folder first when asked.
    QXString GetSubPath(const QXString& folder, const QXString& file, bool create) const;
    QXString GetLogDir() const;
    QXString GetLogFilePath(const QXString& prefix) const;

    // Creates every missing folder of the path; the last one gets `lastMode`
    // (the umask applies). An entry of any kind already there counts as present.
    static bool CreateDirPath(const QXString& path, unsigned lastMode = 0777);
    static constexpr unsigned kPrivateDirMode = 0700;
    static void TrimPath(QXString& path);

private:
    CQXDirMng();
    QXString m_modulePath;
    QXString m_exePath;
    QXString m_dataPath;
};
