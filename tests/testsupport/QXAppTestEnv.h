#pragma once
// Test set-up shared by the session and launcher tests: the program folder is
// moved (QXSFTP_EXE_PATH) and the writable folders go to a fresh temporary
// folder (QXSFTP_HOME), both before anything asks for them. Helpers to reset
// the configuration between tests and to read the written INI files.

#include "QXINIFile.h"
#include "QXString.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qxtest {

inline std::filesystem::path& HomeDir() {
    static std::filesystem::path home;
    return home;
}

// programFolder: where "config" is read from; the home folder is made fresh.
inline void SetUpProgramFolders(const std::string& programFolder) {
    std::filesystem::path tmp = std::filesystem::temp_directory_path();
    std::string pattern = (tmp / "qxsftp-test-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    HomeDir() = made ? made : (tmp / "qxsftp-test").string();
    setenv("QXSFTP_HOME", HomeDir().c_str(), 1);
    setenv("QXSFTP_EXE_PATH", (std::filesystem::path(programFolder) / "qxsftp").c_str(), 1);
}

inline void RemoveHome() {
    std::error_code ec;
    std::filesystem::remove_all(HomeDir(), ec);
}

inline std::filesystem::path UserFile(const char* name) {
    return HomeDir() / "user" / name;
}

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Forgets the loaded configuration and the user's files: the next use of
// CEnvMng starts from the defaults (and from whatever a test writes first).
inline void ResetConfiguration() {
    CEnvMng::DeleteInstance();
    std::error_code ec;
    std::filesystem::remove_all(HomeDir() / "user", ec);
}

} // namespace qxtest

#ifdef QT_CORE_LIB
#include <QtGlobal>
namespace qxtest {
// The offscreen platform warns about every window that sets size hints; keep
// the test output readable.
inline void QuietOffscreenWarnings() {
    static QtMessageHandler previous = nullptr;
    previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (text.startsWith(QLatin1String("This plugin does not support")))
                return;
            if (previous)
                previous(type, context, text);
        });
}
} // namespace qxtest
#endif
