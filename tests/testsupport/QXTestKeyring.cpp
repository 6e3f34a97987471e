/*
 * Runs a private D-Bus session bus and gnome-keyring-daemon as child processes and talks to them
 * through shell tools. Start() checks the tools and writes a bus configuration into a fresh
 * folder. It spawns the bus, waits for its socket and points this process at it. It then spawns
 * the keyring daemon with the password on its standard input and polls until the daemon owns the
 * Secret Service name. Each failure after the folder exists calls Stop(). Stop() can run again,
 * since it resets the pids and clears the folder path.
 */
#include "QXTestKeyring.h"
#include "QXTestShell.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

bool IsExecutable(const char* path) {
    return access(path, X_OK) == 0;
}

// Runs `argv` with the extra environment; its standard input gets `input`, its
// standard output goes to `out` (both optional). Returns the child's pid.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string* input, int outFd) {
    int in[2] = {-1, -1};
    if (input && pipe(in) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        // A process group of its own keeps signals sent to the test's group from reaching the
        // daemon.
        setpgid(0, 0);
        if (input) {
            dup2(in[0], 0);
            close(in[0]);
            close(in[1]);
        } else {
            int null = open("/dev/null", O_RDONLY);
            dup2(null, 0);
        }
        if (outFd >= 0) {
            dup2(outFd, 1);
            dup2(outFd, 2);
        }
        for (const std::string& e : env)
            putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // execvp searches PATH for the bare names; if it fails, the child leaves with _exit(127)
        // instead of running on as a copy of the test program.
        execvp(args[0], args.data());
        _exit(127);
    }
    // The parent keeps only the write end, and closing it after the write gives the child end of
    // file. When fork failed (pid -1), both ends are still closed and -1 is returned.
    if (input) {
        close(in[0]);
        if (pid > 0) {
            ssize_t n = write(in[1], input->data(), input->size());
            (void)n;
        }
        close(in[1]);
    }
    return pid;
}

void EndProcess(pid_t& pid) {
    if (pid <= 0)
        return;
    // A process stopped by Pause() acts on SIGTERM only once continued, so SIGCONT goes first.
    kill(pid, SIGCONT);
    kill(pid, SIGTERM);
    // Waits up to five seconds, checking every 10 ms, then falls back to SIGKILL; the pid is reset
    // to -1 so a second call does nothing.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            break;
        }
        poll(nullptr, 0, 10); // sleep-ok: nothing to wait on but the child's exit
    }
    pid = -1;
}

// The standard output of a command run through the shell, and its exit status.
std::string Capture(const std::string& command, int* status) {
    qxtest::CommandOutput r = qxtest::RunShell(command);
    *status = r.status;
    return r.out;
}

using qxtest::Quote;

} // namespace

QXTestKeyring::~QXTestKeyring() {
    Stop();
}

bool QXTestKeyring::Start() {
    for (const char* tool : {"/usr/bin/dbus-daemon", "/usr/bin/gnome-keyring-daemon",
                             "/usr/bin/dbus-send", "/usr/bin/secret-tool"}) {
        if (!IsExecutable(tool)) {
            m_error = std::string(tool) + " is missing (scripts/setup.sh installs it)";
            return false;
        }
    }
    std::string tmpl = (fs::temp_directory_path() / "qxkeyring-XXXXXX").string();
    char* made = mkdtemp(tmpl.data());
    if (!made) {
        m_error = "no temporary folder";
        return false;
    }
    m_dir = made;
    chmod(m_dir.c_str(), 0700);
    fs::create_directories(m_dir + "/data");
    std::string socket = m_dir + "/bus";
    {
        std::ofstream conf(m_dir + "/bus.conf");
        conf << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig>\n  <type>session</type>\n  <listen>unix:path="
             << socket
             << "</listen>\n  <auth>EXTERNAL</auth>\n  <policy context=\"default\">\n"
                "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
                "  </policy>\n</busconfig>\n";
    }
    std::string log = m_dir + "/daemons.log";
    // Both daemons write to this one log; if it cannot be opened (-1), Spawn leaves their output
    // where the test's own goes.
    int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // No service activation: the bus knows only what is started here.
    m_busPid = Spawn({"dbus-daemon", "--nofork", "--config-file=" + m_dir + "/bus.conf"}, {},
                     nullptr, logFd);
    m_address = "unix:path=" + socket;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits up to 10 seconds for the bus to create its socket, checking every 10 ms.
    while (!fs::exists(socket) && std::chrono::steady_clock::now() < deadline)
        poll(nullptr, 0, 10); // sleep-ok: the bus's socket appears without notice
    if (m_busPid <= 0 || !fs::exists(socket)) {
        m_error = "dbus-daemon did not start";
        if (logFd >= 0)
            close(logFd);
        Stop();
        return false;
    }
    // Overwrites any earlier address, including the absent bus QXTestHome sets, so code in this
    // process that uses the session bus reaches this one.
    setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), 1);
    std::string password = kKeyringPassword;
    m_keyringPid =
        Spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
              {"DBUS_SESSION_BUS_ADDRESS=" + m_address, "XDG_RUNTIME_DIR=" + m_dir,
               "XDG_DATA_HOME=" + m_dir + "/data", "HOME=" + m_dir},
              &password, logFd);
    // Each child holds its own copy of the descriptor, so the parent's is no longer needed.
    if (logFd >= 0)
        close(logFd);
    if (m_keyringPid <= 0 || !WaitForName(20000)) {
        int status = 0;
        // The daemons' log is put into the error message to show why the start failed.
        m_error = "gnome-keyring-daemon did not take the Secret Service name; its log: " +
                  Capture("cat " + Quote(log), &status);
        Stop();
        return false;
    }
    return true;
}

bool QXTestKeyring::WaitForName(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Asks the bus whether any connection owns org.freedesktop.secrets; the reply holds "boolean
    // true" once the keyring daemon has claimed it.
    std::string ask = "DBUS_SESSION_BUS_ADDRESS=" + Quote(m_address) +
                      " dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
                      "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>&1";
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (Capture(ask, &status).find("boolean true") != std::string::npos)
            return true;
        // If the daemon has already exited, waiting longer cannot help, so this returns at once
        // and marks the pid as gone.
        if (waitpid(m_keyringPid, nullptr, WNOHANG) == m_keyringPid) {
            m_keyringPid = -1;
            return false;
        }
        poll(nullptr, 0, 20); // sleep-ok: the name is taken without notice
    }
    return false;
}

void QXTestKeyring::Stop() {
    EndProcess(m_keyringPid);
    EndProcess(m_busPid);
    if (!m_dir.empty()) {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
        m_dir.clear();
    }
}

std::string QXTestKeyring::Lookup(const std::string& service, const std::string& key,
                                  bool* found) const {
    int status = 0;
    std::string out =
        Capture("DBUS_SESSION_BUS_ADDRESS=" + Quote(m_address) + " secret-tool lookup server " +
                    Quote(service) + " user " + Quote(key) + " 2>/dev/null",
                &status);
    // The exit status decides `found`: 0 counts as an entry found.
    if (found)
        *found = status == 0;
    return out;
}

bool QXTestKeyring::Pause() {
    // m_paused is true only when the daemon exists and the signal was delivered.
    m_paused = m_keyringPid > 0 && kill(m_keyringPid, SIGSTOP) == 0;
    return m_paused;
}

bool QXTestKeyring::Resume() {
    bool ok = m_keyringPid > 0 && kill(m_keyringPid, SIGCONT) == 0;
    // The flag is cleared even when SIGCONT fails.
    m_paused = false;
    return ok;
}
