/*
 * Builds one temporary root per test program, holding a program folder and a data folder, and
 * points the program's environment variables at them. Init() fills the root once and runs from a
 * static initializer before main. ProgramDir and DataDir call Init() themselves, and MakeTempDir
 * calls Root(), so they work in any order.
 */
#include "QXTestHome.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace QXTestHome {

static std::string g_root;

// The root is made on the first call; when mkdtemp fails, a fixed path is created instead.
static std::string Root() {
    if (g_root.empty()) {
        std::string tmpl = (fs::temp_directory_path() / "qxtest-XXXXXX").string();
        char* made = mkdtemp(tmpl.data());
        g_root = made ? std::string(made) : std::string("/tmp/qxtest-fallback");
        fs::create_directories(g_root);
    }
    return g_root;
}

void Init() {
    static bool done = false;
    if (done)
        return;
    done = true;
    std::string program = Root() + "/program";
    std::string data = Root() + "/data";
    fs::create_directories(program);
    fs::create_directories(data);
#ifdef QXSFTP_RUNTIME_DIR
    std::error_code ec;
    fs::path shipped = fs::path(QXSFTP_RUNTIME_DIR) / "config";
    // Copy errors go into ec and are ignored, so a missing or partial runtime folder still leaves
    // a usable program folder.
    if (fs::exists(shipped))
        fs::copy(shipped, fs::path(program) / "config", fs::copy_options::recursive, ec);
    fs::path res = fs::path(QXSFTP_RUNTIME_DIR) / "res";
    if (fs::exists(res))
        fs::copy(res, fs::path(program) / "res", fs::copy_options::recursive, ec);
#endif
    // No test reaches the desktop's keyring: the session bus is one that is not
    // there, unless a test starts its own (QXTestKeyring).
    std::string noBus = "unix:path=" + Root() + "/no-session-bus";
    setenv("DBUS_SESSION_BUS_ADDRESS", noBus.c_str(), 1);
    // The final argument 0 keeps values already in the environment, so a caller that set them
    // first wins.
    setenv("QXSFTP_EXE_PATH", (program + "/qxsftp").c_str(), 0);
    setenv("QXSFTP_HOME", data.c_str(), 0);
}

std::string ProgramDir() {
    Init();
    std::string exe = getenv("QXSFTP_EXE_PATH");
    return fs::path(exe).parent_path().string();
}

std::string DataDir() {
    Init();
    return getenv("QXSFTP_HOME");
}

std::string MakeTempDir(const std::string& name) {
    static int counter = 0;
    // A counter suffix makes each call a new path, e.g. "logs" gives "logs-1" and then "logs-2";
    // remove_all clears anything left there.
    fs::path p = fs::path(Root()) / (name + "-" + std::to_string(++counter));
    fs::remove_all(p);
    fs::create_directories(p);
    return p.string();
}

} // namespace QXTestHome

// Runs before main, so the program's folders are set before any singleton exists.
static const bool g_initialised = [] {
    QXTestHome::Init();
    return true;
}();
