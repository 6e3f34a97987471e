// qxsftp_bench: runs the same workloads through QXSFTP's engine and through OpenSSH's
// sftp against the test sshd on 127.0.0.1 (optionally behind the delay proxy),
// interleaved, several rounds, and prints the medians and the ratio QXSFTP/OpenSSH,
// with the processor time of each side (client and server). Each timed run includes
// connecting and logging in, for both programs. See --help.

#include "QXINIFile.h"
#include "QXSFTPClient.h"
#include "QXSFTPHostKeyGate.h"
#include "QXTestSshd.h"
#include "QXWinUtilFunc.h"

#include <libssh2.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Set from the command line in main and never changed once the runs begin. Sizes in MiB become
// bytes by shifting left by 20: the default bigMiB of 1024 gives 1024 << 20 = 1073741824 bytes.
struct Options {
    uint64_t bigMiB = 1024; // loopback upload and download
    uint64_t latMiB = 256;  // upload and download behind the delay
    int files = 1000;       // many small files on loopback
    int filesLat = 100;     // many small files behind the delay
    int fileKiB = 4;
    // Folders a file tree is spread over, round robin by index: with 1000 files and 4 folders, d0
    // gets f0, f4, f8 and so on, 250 files in each.
    int folders = 4;
    // Count of entry_N.txt files made in the remote "list" folder, read by the list and list-lat
    // workloads.
    int listEntries = 10000;
    int delayMs = 50; // one way
    // Every wanted workload runs once per round. The program that goes first alternates between
    // rounds.
    int rounds = 3;
    bool slow = false; // 4 GiB round trip
    uint64_t slowMiB = 4096;
    bool opensshDefault = true; // also OpenSSH with its own cipher choice (loopback transfers)
    bool openssh = true;        // false: QXSFTP alone, for profiling
    // Names given to --only; an empty set means every workload is wanted.
    std::set<std::string> only;
    int transferConnections = 0; // env.ini [SFTP] TRANSFERCONNECTIONS; 0: the program's default
    size_t inFlight = 0;         // files a batch keeps queued at once; 0: as the window
};

// Printed for --help, which then exits with 0, and for any argument main does not know, which
// exits with 2.
void Usage() {
    printf("qxsftp_bench [options]\n"
           "  --rounds N        rounds of every workload (3)\n"
           "  --big-mib N       loopback transfer size (1024)\n"
           "  --lat-mib N       transfer size behind the delay (256)\n"
           "  --files N         small files on loopback (1000)\n"
           "  --files-lat N     small files behind the delay (100)\n"
           "  --file-kib N      size of a small file (4)\n"
           "  --list N          entries of the listed folder (10000)\n"
           "  --delay-ms N      one-way delay of the proxy (50)\n"
           "  --slow            add the 4 GiB round trip (--slow-mib N to resize)\n"
           "  --no-openssh-default  skip OpenSSH with its default cipher\n"
           "  --engine-only     QXSFTP alone, no OpenSSH runs (for profiling)\n"
           "  --only a,b        only these workloads (names as in the table)\n"
           "  --transfer-connections N  connections carrying QXSFTP's transfers (the\n"
           "                    program's default, TRANSFERCONNECTIONS in env.ini)\n"
           "  --in-flight N     files a many-files batch keeps queued at once (as the\n"
           "                    session window's batch: one per transfer connection)\n"
           "  --smoke           tiny sizes, one round (under a minute)\n");
}

// ---- small helpers -------------------------------------------------------------

double Seconds(Clock::duration d) {
    // Keeps the fraction: 1500 ms gives 1.5.
    return std::chrono::duration<double>(d).count();
}

// Takes the vector by value, so sorting never reorders the caller's samples. An empty vector gives
// 0, which the table prints as 0.00. Odd count: {3,1,2} sorts to 1,2,3 and gives 2. Even count:
// {4,1,3,2} gives (2+3)/2 = 2.5.
double Median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Finds the line that starts with `key` and parses the number after it. atol skips the blanks and
// stops at " kB", so "VmHWM:   12345 kB" gives 12345. Gives 0 when no line matches or the file
// cannot be read.
long ReadStatusKiB(const char* key) {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0)
            return atol(line.c_str() + strlen(key));
    return 0;
}

// User plus system time of this process (`who` RUSAGE_SELF) or of its waited-for
// children (RUSAGE_CHILDREN: the sftp and ssh of an OpenSSH run), in seconds.
double CpuSeconds(int who) {
    // Zeroed first, so a failing getrusage yields 0 rather than garbage.
    rusage u{};
    getrusage(who, &u);
    // Adds the seconds and the microseconds separately. User time 1.7 s is stored as 1 s + 700000
    // µs; with system time 0.5 s the sum is (1+0) + 1200000/1e6 = 2.2.
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// This process's children, from the process table.
std::vector<pid_t> OwnChildren() {
    // Scans every numeric /proc entry and keeps those whose parent pid is this process. It
    // includes orphans that were handed to this process as subreaper.
    std::vector<pid_t> out;
    std::error_code ec;
    // Entries such as "self" parse as 0 under atol and are skipped by the pid check below.
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        pid_t pid = static_cast<pid_t>(atol(e.path().filename().c_str()));
        std::ifstream f(e.path() / "stat");
        std::string line;
        // The command name sits in parentheses and may itself contain spaces or ')'. Parsing
        // therefore starts after the last ')'.
        if (pid <= 0 || !std::getline(f, line) || line.rfind(')') == std::string::npos)
            continue;
        std::istringstream rest(line.substr(line.rfind(')') + 1));
        std::string state;
        long ppid = 0;
        // Right after the name come the state and then the parent pid.
        if (rest >> state >> ppid && ppid == getpid())
            out.push_back(pid);
    }
    return out;
}

// Children's CPU seconds that process `pid` has reaped (cutime + cstime).
double ReapedCpuSeconds(pid_t pid) {
    // The kernel's per-process counters of reaped children's CPU time. They are cumulative, so
    // callers take differences between calls.
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(f, line) || line.rfind(')') == std::string::npos)
        return 0;
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    // Splits what follows the name into whitespace-separated fields, so fields[0] is the state.
    std::vector<std::string> fields{std::istream_iterator<std::string>(rest), {}};
    // From the state (field 3) on: cutime and cstime are fields 16 and 17.
    if (fields.size() < 15)
        return 0;
    // fields[0] is field 3, so fields[13] and fields[14] are fields 16 and 17. Clock ticks become
    // seconds: 250 ticks at 100 ticks per second gives 2.5 s.
    return static_cast<double>(atoll(fields[13].c_str()) + atoll(fields[14].c_str())) /
           static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU time of the server's connection processes (sshd and its sftp) that ended since
// the last call, in seconds. The listening sshd reaps its privilege monitors; a monitor
// exits without reaping its session process, so the bench is the subreaper of those
// (see main) and reaps them here. Waits up to five seconds for the last run's ones.
class ServerCpu {
public:
    // Holds a reference, so the server must outlive this object. The proxy pid is excluded from
    // reaping because the proxy lives for the whole bench.
    ServerCpu(const QXTestSshd& server, pid_t proxy) : m_server(server), m_proxy(proxy) {}
    // Waits until the server reports no connection processes and no other child of ours is still
    // running. It then adds two amounts: the CPU time of orphans reaped here, and the growth of
    // the listening sshd's reaped-children time.
    double Since() {
        // Snapshot before reaping. Only children reaped inside this call count toward the result,
        // so an sftp already reaped by OpenSSH::Run stays out of the server figure.
        double orphans = CpuSeconds(RUSAGE_CHILDREN);
        auto deadline = Clock::now() + std::chrono::seconds(5);
        for (;;) {
            bool running = !m_server.ConnectionPids().empty();
            for (pid_t p : OwnChildren())
                if (p != m_server.ServerPid() && p != m_proxy && waitpid(p, nullptr, WNOHANG) == 0)
                    running = true;
            // Processes still running at the five-second limit are not counted now. Their time
            // appears in a later call, which is why each timed run first calls Since once to drain
            // it.
            if (!running || Clock::now() >= deadline)
                break;
            usleep(10000); // sleep-ok: polls the process table; nothing signals their end
        }
        orphans = CpuSeconds(RUSAGE_CHILDREN) - orphans;
        // The listener's counter is cumulative since it started. Subtracting the value seen last
        // time leaves only the monitors that ended since then. The first call has nothing to
        // subtract and so includes everything before it.
        double listener = ReapedCpuSeconds(m_server.ServerPid());
        double monitors = listener - m_listenerSeen;
        m_listenerSeen = listener;
        return orphans + monitors;
    }

private:
    const QXTestSshd& m_server;
    pid_t m_proxy;
    // The listener's reaped-children seconds at the previous call.
    double m_listenerSeen = 0;
};

// Resets the peak resident size, so that each run's peak is its own.
void ResetPeakMemory() {
    // Writing 5 to clear_refs resets the peak resident size (VmHWM) to the current size. A later
    // VmHWM read then shows the peak since this call.
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
}

// Fills the file with xorshift output driven by `seed`. Different seeds give different bytes, and
// the data does not compress away. The whole program exits when the file cannot be opened.
void WriteFile(const std::string& path, uint64_t size, unsigned seed) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        exit(1);
    }
    // 1 << 20 words of 4 bytes: 4 MiB are generated per pass.
    std::vector<uint32_t> block(1 << 20);
    // The generator state is derived from the seed, so each seed yields its own stream.
    uint32_t x = seed * 2654435761u + 1;
    for (uint64_t left = size; left > 0;) {
        for (uint32_t& w : block) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            w = x;
        }
        // The last pass writes only what is left. 10 MiB is written as 4 + 4 + 2 MiB; a size of 0
        // leaves an empty file.
        size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size() * 4));
        fwrite(block.data(), 1, n, f);
        left -= n;
    }
    fclose(f);
}

// Any error gives 0, so a missing file fails every size check whose expected size is not 0.
uint64_t FileSize(const std::string& path) {
    std::error_code ec;
    uint64_t s = fs::file_size(path, ec);
    return ec ? 0 : s;
}

// Sums the sizes of all regular files under `root`. An error ends the walk and returns the partial
// total; a missing root gives 0.
uint64_t TreeBytes(const std::string& root) {
    uint64_t total = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec))
        if (it->is_regular_file())
            total += it->file_size();
    return total;
}

// Errors are ignored, so removing a path that does not exist is not a failure.
void Remove(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

// ---- QXSFTP side -----------------------------------------------------------------

// Keeps only what the bench waits for: login outcome and End/Process status per item.
class BenchDelegate : public IQXSFTPDelegate {
public:
    // The engine's callback, which may run on another thread, hence the lock. An event with
    // workEvent 255, command 0 or 1 and an empty json settles the login: command 1 sets the
    // outcome, and so does any nonzero status. workEvent 2 stores an item's final status.
    // workEvent 1 with status 1 marks the item failed, even if its final status is later 0.
    void onSFTPRecvData(uint8_t status, uint8_t command, uint8_t workEvent, const char* json, int,
                        int) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (workEvent == 255 && (command == 0 || command == 1) && (!json || !*json)) {
            if (command == 1 || status != 0)
                m_login = status;
            if (command == 0 && status == 0)
                m_connected = true;
        } else if (workEvent == 2 || (workEvent == 1 && (status == 0 || status == 1))) {
            // The search text is 10 characters long, so at + 10 is the first character of the
            // value. The next 16 characters are taken as the item ID.
            const char* at = json ? strstr(json, "\"itemid\":\"") : nullptr;
            if (at) {
                std::string id(at + 10, 16);
                if (workEvent == 2)
                    m_ended[id] = status;
                else if (status == 1)
                    m_failed.insert(id);
            }
        }
        // Every event wakes every waiter, because the login wait and the item waits share one
        // condition.
        m_cond.notify_all();
    }
    // Gives up after 60 s. On timeout m_login is still -1, and the result is false.
    bool WaitLogin() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait_for(lock, std::chrono::seconds(60), [&] { return m_login >= 0; });
        return m_login == 0;
    }
    // True when the item ended with success.
    bool WaitEnd(const std::string& id) {
        // Waits without a time limit for the end of one item.
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait(lock, [&] { return m_ended.count(id) > 0; });
        return TakeEnded(id);
    }
    // Waits for the end of one of `ids` and removes it from them; true when it
    // succeeded.
    bool WaitAnyEnd(std::set<std::string>& ids) {
        // The caller must pass a non-empty set: with no IDs the predicate never holds and the wait
        // never returns. RunBatch only calls it with items running.
        std::unique_lock<std::mutex> lock(m_mutex);
        std::string done;
        m_cond.wait(lock, [&] {
            for (const std::string& id : ids)
                if (m_ended.count(id)) {
                    done = id;
                    return true;
                }
            return false;
        });
        ids.erase(done);
        return TakeEnded(done);
    }

private:
    // Success needs a final status of 0 and no failure mark. Both entries are erased, so the maps
    // do not keep finished items.
    bool TakeEnded(const std::string& id) {
        bool ok = m_ended[id] == 0 && !m_failed.count(id);
        m_ended.erase(id);
        m_failed.erase(id);
        return ok;
    }

    std::mutex m_mutex;
    std::condition_variable m_cond;
    // -1 until the login is settled; 0 means it succeeded.
    int m_login = -1;
    bool m_connected = false;
    // Item ID to final status, kept until taken by a wait.
    std::map<std::string, int> m_ended;
    std::set<std::string> m_failed;
};

// Converts UTF-8 text to the engine's string type.
QXString Q(const std::string& s) {
    return QXString::FromUTF8(s);
}

// One QXSFTP session for one timed run.
class EngineRun {
public:
    // A static counter makes each session ID unique in this process: the first run is
    // "sfw_bench00000001". Ok() is true only when Connect succeeded and the login succeeded within
    // WaitLogin's 60 s.
    EngineRun(const QXTestSshd& server, int port, size_t inFlight) : m_inFlight(inFlight) {
        static int n = 0;
        m_id = QXFormat(L"sfw_bench%08d", ++n);
        QXSFTPClient* c = QXSFTPClient::GetInstance();
        m_ok = c->Connect(m_id, L"127.0.0.1", port, &m_events);
        if (m_ok) {
            c->Login(m_id, Q(server.User()), Q(server.Password()));
            m_ok = m_events.WaitLogin();
        }
    }
    // Disconnects even after a failed connect. main closes the run's scope before reading the
    // clock, so the disconnect is part of the timed run.
    ~EngineRun() { QXSFTPClient::GetInstance()->Disconnect(m_id); }
    bool Ok() const { return m_ok; }
    // An empty item ID means the call was refused; this returns false without waiting.
    bool Wait(const QXString& item) {
        return !item.IsEmpty() && m_events.WaitEnd(item.ToStdUTF8());
    }
    bool Upload(const std::string& local, const std::string& remote) {
        return Wait(QXSFTPClient::GetInstance()->Upload(m_id, Q(local), Q(remote)));
    }
    bool Download(const std::string& local, const std::string& remote) {
        return Wait(QXSFTPClient::GetInstance()->Download(m_id, Q(local), Q(remote)));
    }
    bool List(const std::string& remote, bool recursive) {
        return Wait(QXSFTPClient::GetInstance()->ReadDir(m_id, Q(remote), recursive, false));
    }
    // As the session window runs a batch: the files in order, each folder made (and
    // waited for) before the first file into it, with up to the in-flight count of
    // files queued at once (1: one after the other).
    bool UploadFiles(const std::vector<std::pair<std::string, std::string>>& files) {
        // Each parent folder is made once per run, and its MakeDirs is waited for before the first
        // upload into it. A failed MakeDirs yields "", which RunBatch takes as a refusal, so no
        // further files are started.
        QXSFTPClient* c = QXSFTPClient::GetInstance();
        std::set<std::string> made;
        return RunBatch(files.size(), [&](size_t i) {
            const auto& [local, remote] = files[i];
            std::string dir = fs::path(remote).parent_path().string();
            if (!made.count(dir)) {
                if (!Wait(c->MakeDirs(m_id, Q(dir))))
                    return QXString(L"");
                made.insert(dir);
            }
            return c->Upload(m_id, Q(local), Q(remote));
        });
    }
    // The window lists the folder tree first, then downloads the files as a batch.
    bool DownloadFiles(const std::string& remoteRoot,
                       const std::vector<std::pair<std::string, std::string>>& files) {
        // The recursive listing must succeed before any file is started. Local parent folders are
        // created just before each download, and errors there are ignored.
        if (!List(remoteRoot, true))
            return false;
        return RunBatch(files.size(), [&](size_t i) {
            const auto& [local, remote] = files[i];
            std::error_code ec;
            fs::create_directories(fs::path(local).parent_path(), ec);
            return QXSFTPClient::GetInstance()->Download(m_id, Q(local), Q(remote));
        });
    }

private:
    // Starts item after item (`start` gives its ID, "" when refused), keeping up to the
    // in-flight count queued; true when every one succeeded.
    bool RunBatch(size_t count, const std::function<QXString(size_t)>& start) {
        // With 5 items and an in-flight count of 2: items 0 and 1 start, then one end is awaited.
        // Item 2 takes the freed place, and so on, until the final drain waits for the rest. The
        // in-flight count must be at least 1, or nothing starts and the loop never ends; main
        // guarantees this.
        std::set<std::string> running;
        bool ok = true;
        for (size_t next = 0; ok && next < count;) {
            while (ok && next < count && running.size() < m_inFlight) {
                QXString id = start(next++);
                ok = !id.IsEmpty();
                if (ok)
                    running.insert(id.ToStdUTF8());
            }
            if (!running.empty())
                ok = m_events.WaitAnyEnd(running) && ok;
        }
        // Once starting stops, by success or refusal, the items still running are waited for
        // before returning.
        while (!running.empty())
            ok = m_events.WaitAnyEnd(running) && ok;
        return ok;
    }

    QXString m_id;
    BenchDelegate m_events;
    bool m_ok = false;
    size_t m_inFlight;
};

// The cipher and MAC libssh2 negotiates with this server by default (what the
// engine uses), found with a bare handshake.
bool Libssh2Methods(int port, std::string& cipher, std::string& mac) {
    // Connects straight to the server's port, not the proxy. Only the client-to-server cipher and
    // MAC are read.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0)
        return false;
    LIBSSH2_SESSION* ssh = libssh2_session_init();
    bool ok = ssh && libssh2_session_handshake(ssh, s) == 0;
    if (ok) {
        cipher = libssh2_session_methods(ssh, LIBSSH2_METHOD_CRYPT_CS);
        mac = libssh2_session_methods(ssh, LIBSSH2_METHOD_MAC_CS);
        // The polite disconnect happens only after a completed handshake. The session is freed in
        // either case.
        libssh2_session_disconnect(ssh, "bye");
    }
    if (ssh)
        libssh2_session_free(ssh);
    close(s);
    return ok;
}

// ---- OpenSSH side ----------------------------------------------------------------

struct OpenSSH {
    // Path of a script that prints the password. The child sets SSH_ASKPASS_REQUIRE=force, so sftp
    // uses it without a terminal.
    std::string askpass;
    std::string user;
    std::string cipher; // empty: OpenSSH's default choice
    // Used only together with `cipher`.
    std::string mac;

    // Runs sftp in batch mode with `commands`; true when every command succeeded.
    bool Run(int port, const std::string& commands, const std::string& workDir) const {
        // The batch file is rewritten for each run in the bench's work folder.
        std::string batch = workDir + "/batch.txt";
        {
            std::ofstream f(batch, std::ios::trunc);
            f << commands;
        }
        // Host keys are neither checked nor recorded. Only password login is tried, and one prompt
        // makes a wrong password end the run instead of asking again.
        std::vector<std::string> args = {
            "sftp", "-q",
            // Before -b, which would turn password prompts off.
            "-oBatchMode=no", "-b", batch, "-P", std::to_string(port), "-oStrictHostKeyChecking=no",
            "-oUserKnownHostsFile=/dev/null", "-oLogLevel=ERROR", "-oPubkeyAuthentication=no",
            "-oPreferredAuthentications=password", "-oNumberOfPasswordPrompts=1"};
        // The forced setup passes libssh2's cipher and MAC. The plain one leaves both empty and
        // lets OpenSSH choose.
        if (!cipher.empty()) {
            args.push_back("-c");
            args.push_back(cipher);
            args.push_back("-oMACs=" + mac);
        }
        args.push_back(user + "@127.0.0.1");
        // The child points stdin and stdout at /dev/null and leaves stderr open, so sftp's errors
        // still show.
        pid_t pid = fork();
        if (pid == 0) {
            setenv("SSH_ASKPASS", askpass.c_str(), 1);
            setenv("SSH_ASKPASS_REQUIRE", "force", 1);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            std::vector<char*> argv;
            // execvp wants mutable char pointers, so pointers into the strings are collected. The
            // strings outlive the exec call.
            for (std::string& s : const_cast<std::vector<std::string>&>(args))
                argv.push_back(s.data());
            argv.push_back(nullptr);
            execvp("sftp", argv.data());
            // Reached only when exec fails. The parent then sees exit status 127 and reports
            // failure. _exit skips the exit handlers inherited from the parent.
            _exit(127);
        }
        int status = 0;
        // Reaping sftp adds its time, and that of the ssh it reaped, to RUSAGE_CHILDREN, which
        // timeOpenSSH measures.
        waitpid(pid, &status, 0);
        // Success needs a normal exit with status 0; an end by signal counts as failure.
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

// ---- delay proxy -----------------------------------------------------------------

class DelayProxy {
public:
    // The proxy is killed and reaped whenever this object goes away.
    ~DelayProxy() { Stop(); }
    // The child's stdout goes into a pipe, and the proxy prints its port on the first line. A
    // single read of up to 31 bytes is parsed by atoi, which stops at the newline: "41237\n" gives
    // 41237. If exec fails, the child writes nothing, the read returns 0, the port stays 0 and
    // Start returns false.
    bool Start(const std::string& exe, int targetPort, int delayMs) {
        int out[2];
        if (pipe(out) != 0)
            return false;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            execl(exe.c_str(), exe.c_str(), std::to_string(targetPort).c_str(),
                  std::to_string(delayMs).c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // The parent closes its write end, so the read sees end of file if the child dies without
        // printing.
        close(out[1]);
        char buf[32] = {0};
        ssize_t n = read(out[0], buf, sizeof(buf) - 1);
        close(out[0]);
        m_port = n > 0 ? atoi(buf) : 0;
        return m_port > 0;
    }
    // SIGTERM, then reap. Resetting m_pid to -1 makes a second Stop, as from the destructor, do
    // nothing.
    void Stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    int Port() const { return m_port; }
    // -1 when not running; ServerCpu leaves this pid to Stop.
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

// ---- workloads ---------------------------------------------------------------------

struct Result {
    // Elapsed seconds of each round: QXSFTP, OpenSSH with the forced cipher and MAC, and OpenSSH
    // with its own choice.
    std::vector<double> qx, ossh, osshDefault;
    // CPU seconds of each run: the client's own and the server's (sshd and sftp).
    std::vector<double> qxCpu, qxServerCpu, osshCpu, osshServerCpu;
    // Largest VmHWM over all QXSFTP runs of the workload, in KiB.
    long peakKiB = 0;
    // Set when any run of either program fails or its check fails.
    bool failed = false;
};

// Runs behind the proxy's port when `delayed` is set. When `opensshDefault` is set, the plain
// OpenSSH is also run each round.
struct Workload {
    std::string name;
    bool delayed;
    bool opensshDefault;
    // Prepares one run (clears targets); untimed.
    std::function<void()> reset;
    // Runs inside the timed lifetime of one EngineRun.
    std::function<bool(EngineRun&)> engine;
    std::string openssh;         // batch commands
    std::function<bool()> check; // the data arrived whole
};

} // namespace

// Arguments are read in order, so later ones win. Flags after --smoke override its sizes, and
// those before it are overwritten.
int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Consumes the next argument as a number. It gives 0 when none is left or the text is not
        // a number.
        auto next = [&]() -> long { return i + 1 < argc ? atol(argv[++i]) : 0; };
        if (a == "--rounds")
            o.rounds = static_cast<int>(next());
        else if (a == "--big-mib")
            o.bigMiB = next();
        else if (a == "--lat-mib")
            o.latMiB = next();
        else if (a == "--files")
            o.files = static_cast<int>(next());
        else if (a == "--files-lat")
            o.filesLat = static_cast<int>(next());
        else if (a == "--file-kib")
            o.fileKiB = static_cast<int>(next());
        else if (a == "--list")
            o.listEntries = static_cast<int>(next());
        else if (a == "--delay-ms")
            o.delayMs = static_cast<int>(next());
        else if (a == "--slow")
            o.slow = true;
        else if (a == "--slow-mib")
            o.slowMiB = next();
        else if (a == "--no-openssh-default")
            o.opensshDefault = false;
        else if (a == "--engine-only")
            o.openssh = o.opensshDefault = false;
        else if (a == "--transfer-connections")
            o.transferConnections = static_cast<int>(next());
        else if (a == "--in-flight")
            o.inFlight = static_cast<size_t>(std::max(1L, next()));
        else if (a == "--only" && i + 1 < argc) {
            // "a,b" gives {"a","b"}. A trailing comma adds an empty name that matches no workload.
            // Without a following value, --only ends in the usage text and exit status 2.
            std::string list = argv[++i];
            size_t p = 0;
            while (p <= list.size()) {
                size_t q = list.find(',', p);
                o.only.insert(list.substr(p, q == std::string::npos ? std::string::npos : q - p));
                if (q == std::string::npos)
                    break;
                p = q + 1;
            }
        } else if (a == "--smoke") {
            o.bigMiB = 16;
            o.latMiB = 4;
            o.files = 20;
            o.filesLat = 10;
            o.listEntries = 300;
            o.delayMs = 10;
            o.rounds = 1;
            o.slowMiB = 32;
        } else {
            Usage();
            return a == "--help" ? 0 : 2;
        }
    }

    // mkdtemp creates a fresh folder with a unique name. It is set as QXSFTP_HOME before the
    // engine's environment starts, and it is removed at the end with everything written into it.
    char tmpl[] = "/tmp/qxsftp_bench.XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const std::string work = tmpl;
    setenv("QXSFTP_HOME", work.c_str(), 1);
    // Static, so it outlives every local of main.
    static CommLibEnv env;
    env.StartNetwork();
    // Written before TransferConnections is read below, so a forced count also sets the default
    // in-flight count.
    if (o.transferConnections > 0)
        CEnvMng::GetInstance()->SetInt(CEnvMng::ENV_INI, L"SFTP", L"TRANSFERCONNECTIONS",
                                       o.transferConnections);
    // Files in flight follow the transfer connections, at least one: with 4 connections, 4 files
    // are queued at once.
    if (o.inFlight == 0)
        o.inFlight = static_cast<size_t>(std::max(1, QXSFTPClient::TransferConnections()));

    // Orphans of the server's connections come here, so that their time is counted.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Started after the subreaper flag is set, so its orphaned session processes come to this
    // process and their CPU can be counted.
    QXTestSshd server;
    if (!server.Start()) {
        fprintf(stderr, "sshd: %s\n", server.Error().c_str());
        return 1;
    }
    // The engine asks before it trusts an unknown host key: this one is known.
    if (!server.TrustIn(QXSFTPHostKeyGate::OwnFilePath())) {
        // Without the stored key the engine would stop at the unknown host key.
        fprintf(stderr, "the server's host key could not be stored\n");
        return 1;
    }
    // The proxy binary is expected next to this program's own executable.
    std::string exeDir = fs::canonical("/proc/self/exe").parent_path().string();
    DelayProxy proxy;
    if (!proxy.Start(exeDir + "/qxsftp_delayproxy", server.Port(), o.delayMs)) {
        fprintf(stderr, "delay proxy did not start\n");
        return 1;
    }
    // The same key behind the proxy's port.
    {
        const std::string file = QXSFTPHostKeyGate::OwnFilePath();
        std::ifstream in(file);
        std::string line, lines;
        const std::string at = "[127.0.0.1]:" + std::to_string(server.Port()) + ",";
        while (std::getline(in, line))
            if (line.rfind(at, 0) == 0)
                lines += "[127.0.0.1]:" + std::to_string(proxy.Port()) +
                         line.substr(line.find(' ')) + "\n";
        in.close();
        std::ofstream(file, std::ios::app) << lines;
    }

    // Forced uses libssh2's cipher and MAC; plain keeps OpenSSH's own choice.
    OpenSSH forced, plain;
    forced.user = plain.user = server.User();
    forced.askpass = plain.askpass = work + "/askpass.sh";
    {
        std::ofstream f(forced.askpass);
        // The script prints the test password on one line, in single quotes.
        f << "#!/bin/sh\nprintf '%s\\n' '" << server.Password() << "'\n";
    }
    // Only its owner may read or run the script.
    chmod(forced.askpass.c_str(), 0700);
    if (!Libssh2Methods(server.Port(), forced.cipher, forced.mac)) {
        fprintf(stderr, "libssh2 handshake failed\n");
        return 1;
    }

    // Data: local files here, the server's files in the test user's home (same machine).
    const std::string local = work + "/local";
    // The server runs on this machine, so the bench writes the server-side files directly into the
    // test user's home.
    const std::string remote = server.MakeUserFolder("bench");
    fs::create_directories(local);
    const std::string bigLocal = local + "/big.bin", bigRemote = remote + "/big.bin";
    const std::string latLocal = local + "/lat.bin", latRemote = remote + "/lat.bin";
    const std::string slowLocal = local + "/slow.bin";
    const std::string bigBack = local + "/big.back", latBack = local + "/lat.back";
    const std::string slowRemote = remote + "/slow.bin", slowBack = local + "/slow.back";
    auto wanted = [&](const std::string& n) { return o.only.empty() || o.only.count(n) > 0; };
    // Big and delayed transfer files are made only when one of their workloads is wanted. The file
    // trees and the list folder are always made.
    bool wantBig = wanted("up-big") || wanted("down-big");
    bool wantLat = wanted("up-lat") || wanted("down-lat");
    printf("preparing data...\n");
    fflush(stdout);
    if (wantBig) {
        // Different seeds give the local and the remote file different contents. With the default
        // size, each is 1024 << 20 bytes.
        WriteFile(bigLocal, o.bigMiB << 20, 1);
        WriteFile(bigRemote, o.bigMiB << 20, 2);
    }
    if (wantLat) {
        WriteFile(latLocal, o.latMiB << 20, 3);
        WriteFile(latRemote, o.latMiB << 20, 4);
    }
    if (o.slow)
        WriteFile(slowLocal, o.slowMiB << 20, 5);
    // For i = 5 with 4 folders the relative path is "/d1/f5". Uploads go from local root/d1/f5 to
    // remote root.up/d1/f5, and downloads go from remote root/d1/f5 to local root.down/d1/f5.
    auto makeTree = [&](const std::string& root, int count) {
        std::vector<std::pair<std::string, std::string>> up, down; // (local, remote)
        std::string localSrc = local + "/" + root, remoteSrc = remote + "/" + root;
        for (int i = 0; i < count; ++i) {
            std::string sub = "/d" + std::to_string(i % o.folders) + "/f" + std::to_string(i);
            fs::create_directories(fs::path(localSrc + sub).parent_path());
            fs::create_directories(fs::path(remoteSrc + sub).parent_path());
            WriteFile(localSrc + sub, static_cast<uint64_t>(o.fileKiB) << 10, 10 + i);
            WriteFile(remoteSrc + sub, static_cast<uint64_t>(o.fileKiB) << 10, 20 + i);
            up.emplace_back(localSrc + sub, remote + "/" + root + ".up" + sub);
            down.emplace_back(local + "/" + root + ".down" + sub, remoteSrc + sub);
        }
        return std::make_pair(up, down);
    };
    auto treeFast = makeTree("tree", o.files);
    auto treeLat = makeTree("treelat", o.filesLat);
    const std::string listDir = remote + "/list";
    fs::create_directories(listDir);
    for (int i = 0; i < o.listEntries; ++i)
        std::ofstream(listDir + "/entry_" + std::to_string(i) + ".txt") << i;
    // Everything was written by the bench itself. Handing the folder to the test user lets the
    // server's sessions read and write it.
    server.ChownToUser(remote);

    // Size of one small file. Each tree check expects count times this: 1000 × 4096 = 4096000
    // bytes.
    const uint64_t treeBytes = static_cast<uint64_t>(o.fileKiB) << 10;
    std::vector<Workload> loads;
    // The tree is captured by pointer, so treeFast and treeLat must outlive `loads`, which they do
    // in main. Each reset removes only the workload's target folder.
    auto addTree = [&](const std::string& suffix, const std::string& root, bool delayed,
                       const std::pair<std::vector<std::pair<std::string, std::string>>,
                                       std::vector<std::pair<std::string, std::string>>>& tree,
                       int count) {
        std::string upRoot = remote + "/" + root + ".up";
        std::string downRoot = local + "/" + root + ".down";
        loads.push_back({"files-up" + suffix, delayed, false, [=] { Remove(upRoot); },
                         [t = &tree](EngineRun& r) { return r.UploadFiles(t->first); },
                         "put -r " + local + "/" + root + " " + upRoot + "\n",
                         [=] { return TreeBytes(upRoot) == treeBytes * count; }});
        loads.push_back({"files-down" + suffix, delayed, false, [=] { Remove(downRoot); },
                         [t = &tree, root, remote](EngineRun& r) {
                             return r.DownloadFiles(remote + "/" + root, t->second);
                         },
                         "get -r " + remote + "/" + root + " " + downRoot + "\n",
                         [=] { return TreeBytes(downRoot) == treeBytes * count; }});
    };
    // The fixed cost of a run: connect, log in, one round trip.
    loads.push_back({"connect", false, false, [] {}, [](EngineRun&) { return true; }, "pwd\n",
                     [] { return true; }});
    // Only the two loopback big transfers also run OpenSSH with its default cipher.
    loads.push_back({"up-big", false, o.opensshDefault, [=] { Remove(remote + "/big.up"); },
                     [=](EngineRun& r) { return r.Upload(bigLocal, remote + "/big.up"); },
                     "put " + bigLocal + " " + remote + "/big.up\n",
                     [=] { return FileSize(remote + "/big.up") == (o.bigMiB << 20); }});
    loads.push_back({"down-big", false, o.opensshDefault, [=] { Remove(bigBack); },
                     [=](EngineRun& r) { return r.Download(bigBack, bigRemote); },
                     "get " + bigRemote + " " + bigBack + "\n",
                     [=] { return FileSize(bigBack) == (o.bigMiB << 20); }});
    loads.push_back({"up-lat", true, false, [=] { Remove(remote + "/lat.up"); },
                     [=](EngineRun& r) { return r.Upload(latLocal, remote + "/lat.up"); },
                     "put " + latLocal + " " + remote + "/lat.up\n",
                     [=] { return FileSize(remote + "/lat.up") == (o.latMiB << 20); }});
    loads.push_back({"down-lat", true, false, [=] { Remove(latBack); },
                     [=](EngineRun& r) { return r.Download(latBack, latRemote); },
                     "get " + latRemote + " " + latBack + "\n",
                     [=] { return FileSize(latBack) == (o.latMiB << 20); }});
    addTree("", "tree", false, treeFast, o.files);
    addTree("-lat", "treelat", true, treeLat, o.filesLat);
    // Listing writes nothing, so there is nothing to reset and the check always passes.
    for (bool delayed : {false, true})
        loads.push_back({delayed ? "list-lat" : "list", delayed, false, [] {},
                         [=](EngineRun& r) { return r.List(listDir, false); },
                         "ls -l " + listDir + "\n", [] { return true; }});
    // The check looks only at the size of the file brought back, after both directions.
    if (o.slow)
        loads.push_back(
            {"roundtrip-slow", false, false,
             [=] {
                 Remove(slowRemote);
                 Remove(slowBack);
             },
             [=](EngineRun& r) {
                 return r.Upload(slowLocal, slowRemote) && r.Download(slowBack, slowRemote);
             },
             "put " + slowLocal + " " + slowRemote + "\nget " + slowRemote + " " + slowBack + "\n",
             [=] { return FileSize(slowBack) == (o.slowMiB << 20); }});

    printf("libssh2 negotiates %s / %s; OpenSSH is forced to the same%s.\n", forced.cipher.c_str(),
           forced.mac.c_str(),
           o.opensshDefault ? " (and also run with its default on loopback transfers)" : "");
    printf("delay proxy: %d ms one way (%d ms round trip) on the -lat workloads\n", o.delayMs,
           2 * o.delayMs);
    printf("QXSFTP: transfer connections %s, %zu file(s) in flight in a many-files batch\n",
           o.transferConnections > 0 ? std::to_string(o.transferConnections).c_str()
                                     : "as configured",
           o.inFlight);
    fflush(stdout);

    // Keyed by workload name; filled only for workloads that actually ran.
    std::map<std::string, Result> results;
    // Created after the proxy has started, so the proxy's pid is known and excluded.
    ServerCpu serverCpu(server, proxy.Pid());
    for (int round = 0; round < o.rounds; ++round) {
        for (Workload& w : loads) {
            if (!wanted(w.name))
                continue;
            Result& res = results[w.name];
            // The delayed workloads go through the proxy, so every byte waits twice the one-way
            // delay on a round trip.
            int port = w.delayed ? proxy.Port() : server.Port();
            auto timeEngine = [&]() {
                // Reset and the peak reset come before the clock starts and are not timed.
                w.reset();
                ResetPeakMemory();
                double cpu0 = CpuSeconds(RUSAGE_SELF);
                // The result is thrown away. It only settles what earlier runs left over, so this
                // run's figure is its own.
                serverCpu.Since(); // the earlier runs' rest
                Clock::time_point t0 = Clock::now();
                bool ok;
                {
                    // The scope ends before the clock is read, so the disconnect in the destructor
                    // is timed too.
                    EngineRun run(server, port, o.inFlight);
                    ok = run.Ok() && w.engine(run);
                }
                double s = Seconds(Clock::now() - t0);
                double cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
                double srv = serverCpu.Since();
                res.peakKiB = std::max(res.peakKiB, ReadStatusKiB("VmHWM:"));
                // The check runs after timing, so verifying the data costs the run nothing. A
                // failed run's time is still recorded, and the table flags it.
                ok = ok && w.check();
                if (!ok)
                    res.failed = true;
                res.qx.push_back(s);
                res.qxCpu.push_back(cpu);
                res.qxServerCpu.push_back(srv);
                printf("  round %d %-16s QXSFTP  %8.2f s  cpu %6.2f s  server cpu %6.2f s%s\n",
                       round + 1, w.name.c_str(), s, cpu, srv, ok ? "" : "  FAILED");
                fflush(stdout);
            };
            auto timeOpenSSH = [&](const OpenSSH& ssh, std::vector<double>& into, const char* label,
                                   bool keepCpu) {
                w.reset();
                // The OpenSSH side's CPU is what reaping sftp adds to RUSAGE_CHILDREN.
                double cpu0 = CpuSeconds(RUSAGE_CHILDREN);
                serverCpu.Since(); // the earlier runs' rest
                Clock::time_point t0 = Clock::now();
                bool ok = ssh.Run(port, w.openssh, work);
                double s = Seconds(Clock::now() - t0);
                double cpu = CpuSeconds(RUSAGE_CHILDREN) - cpu0;
                double srv = serverCpu.Since();
                ok = ok && w.check();
                if (!ok)
                    res.failed = true;
                into.push_back(s);
                // Only the forced run's CPU is kept. The default-cipher run contributes its time
                // alone.
                if (keepCpu) {
                    res.osshCpu.push_back(cpu);
                    res.osshServerCpu.push_back(srv);
                }
                printf("  round %d %-16s %-7s %8.2f s  cpu %6.2f s  server cpu %6.2f s%s\n",
                       round + 1, w.name.c_str(), label, s, cpu, srv, ok ? "" : "  FAILED");
                fflush(stdout);
            };
            // Alternate which program goes first, so neither always gets a warm cache.
            if (!o.openssh) {
                timeEngine();
            } else if (round % 2 == 0) {
                timeEngine();
                timeOpenSSH(forced, res.ossh, "OpenSSH", true);
            } else {
                timeOpenSSH(forced, res.ossh, "OpenSSH", true);
                timeEngine();
            }
            // Runs after both other programs in every round, on workloads that ask for it.
            if (w.opensshDefault)
                timeOpenSSH(plain, res.osshDefault, "OSSHdef", false);
        }
    }

    printf("\n| workload | size | QXSFTP s | OpenSSH s | ratio QX/OSSH | OpenSSH default "
           "cipher s | QXSFTP peak MB | CPU s QXSFTP / OpenSSH (client+server) "
           "|\n|---|---|---|---|---|---|---|---|\n");
    for (Workload& w : loads) {
        if (!results.count(w.name))
            continue;
        Result& r = results[w.name];
        std::string size;
        // Any name containing "big" shows bigMiB. "roundtrip-slow" matches none of the tests and
        // falls to the last case.
        if (w.name.find("big") != std::string::npos)
            size = std::to_string(o.bigMiB) + " MiB";
        else if (w.name == "up-lat" || w.name == "down-lat")
            size = std::to_string(o.latMiB) + " MiB";
        else if (w.name.rfind("files", 0) == 0)
            size = std::to_string(w.delayed ? o.filesLat : o.files) + " x " +
                   std::to_string(o.fileKiB) + " KiB";
        else if (w.name.rfind("list", 0) == 0)
            size = std::to_string(o.listEntries) + " entries";
        else if (w.name == "connect")
            size = "login only";
        else
            size = std::to_string(o.slowMiB) + " MiB up+down";
        if (w.delayed)
            size += " @" + std::to_string(o.delayMs) + " ms";
        // With no OpenSSH runs s is 0, and the ratio column shows 0 instead of dividing.
        double q = Median(r.qx), s = Median(r.ossh);
        // Shows "-" when OpenSSH with its default cipher did not run for this workload.
        char def[32] = "-";
        if (!r.osshDefault.empty())
            snprintf(def, sizeof(def), "%.2f", Median(r.osshDefault));
        // Peak memory is KiB divided by 1024: 262144 KiB shows as 256.0.
        printf("| %s | %s | %.2f | %.2f | %.2f | %s | %.1f | %.2f+%.2f / %.2f+%.2f |%s\n",
               w.name.c_str(), size.c_str(), q, s, s > 0 ? q / s : 0, def, r.peakKiB / 1024.0,
               Median(r.qxCpu), Median(r.qxServerCpu), Median(r.osshCpu), Median(r.osshServerCpu),
               r.failed ? " FAILED" : "");
    }
    printf("\n%d round(s); medians; each run includes connect and login. Machine: %ld cores.\n",
           o.rounds, sysconf(_SC_NPROCESSORS_ONLN));

    // Any failed workload makes the exit status 1.
    bool failed = false;
    for (auto& [name, r] : results)
        failed = failed || r.failed;
    // Proxy and server stop before the work folder is removed.
    proxy.Stop();
    server.Stop();
    Remove(work);
    return failed ? 1 : 0;
}
