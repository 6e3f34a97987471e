// Times loading, listing and saving a session store of many sessions, as the
// launcher does at start and when a session is added.
// Usage: bench_store [sessions=10000] [rounds=5]
// Works in a temporary folder of its own; prints the best round of each step.
#include "QXINIFile.h"
#include "QXSessionStore.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Subtracts a from b in milliseconds; a negative nanosecond difference borrows from the seconds
// term, so a = 1 s + 900000000 ns and b = 2 s + 100000000 ns give 1000 − 800 = 200 ms.
double Millis(const timespec& a, const timespec& b) {
    return static_cast<double>(b.tv_sec - a.tv_sec) * 1e3 +
           static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e6;
}

// Wall-clock and this thread's CPU time since construction: on a busy machine
// the CPU time is the figure that does not depend on the neighbours.
struct Clock {
    timespec wall{}, cpu{};
    Clock() {
        clock_gettime(CLOCK_MONOTONIC, &wall);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    }
};

// Keeps the smallest wall and CPU time seen across rounds; both start at 1e12 ms so the first Take
// always replaces them.
struct Best {
    double wall = 1e12, cpu = 1e12;
    void Take(const Clock& since) {
        Clock now;
        wall = std::min(wall, Millis(since.wall, now.wall));
        cpu = std::min(cpu, Millis(since.cpu, now.cpu));
    }
};

void WriteStore(const fs::path& user, int sessions) {
    fs::create_directories(user);
    std::ofstream env(user / "env.ini", std::ios::binary);
    env << "[GROUPLIST]\r\nCNT=20\r\n";
    for (int g = 1; g <= 20; ++g)
        env << "000" << (g < 10 ? "0" : "") << g << "=group " << g << "\r\n";
    std::ofstream ini(user / "session.ini", std::ios::binary);
    char key[32];
    ini << "[LIST]\r\n";
    for (int i = 0; i < sessions; ++i) {
        // "sfw_" plus i zero-padded to 16 digits, so i = 7 gives "sfw_0000000000000007"; 20
        // characters plus the terminator fit in key.
        snprintf(key, sizeof key, "sfw_%016d", i);
        ini << key << "=\r\n";
    }
    ini << "\r\n[ETC]\r\nLASTUSEDSESSION=group 3`5\r\n";
    for (int i = 0; i < sessions; ++i) {
        snprintf(key, sizeof key, "sfw_%016d", i);
        ini << "\r\n[" << key << "]\r\nNAME=session " << i << "\r\nHOSTNAME=host" << i
            << ".example\r\nGROUP=group " << (i % 20 + 1)
            << "\r\nPORT=22\r\nUSESAVEID=1\r\nUSESAVEPASSWD=1\r\nUSERID=user" << i
            << "\r\nPASSWORD=%0A%1B%2C%3D%4E%5F\r\nLASTREMOTEPATH=/srv/data " << i
            << "\r\nLASTLOCALPATH=/home/user/dir\r\nLOGPATH=\r\nMLRCOLPOS=445\r\n"
            << "SAVEFRAMEPOS=10`20`1000`700\r\n";
    }
}

} // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number; with zero rounds nothing is timed and the
    // printed bests stay at 1e12.
    int sessions = argc > 1 ? std::atoi(argv[1]) : 10000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    // The process id in the folder name keeps concurrent runs apart.
    fs::path root = fs::temp_directory_path() / ("qxsftp-bench-store-" + std::to_string(getpid()));
    fs::create_directories(root / "program");
    // These must be set before the first directory lookup, since the directory singleton reads
    // QXSFTP_HOME once, and "user" then resolves under root/data, where WriteStore writes.
    setenv("QXSFTP_EXE_PATH", (root / "program" / "qxsftp").c_str(), 1);
    setenv("QXSFTP_HOME", (root / "data").c_str(), 1);

    Best load, list, add;
    size_t listed = 0;
    for (int r = 0; r < rounds; ++r) {
        // Rewritten every round so each round loads the same store, without the session added in
        // the round before.
        WriteStore(root / "data" / "user", sessions);
        Clock c0;
        CEnvMng::GetInstance(); // reads the three files
        load.Take(c0);

        listed = 0;
        // The callback counts "additem" commands only while the list is being built; commands
        // issued by AddNewSession after listing is cleared are not counted.
        bool listing = true;
        CQXSessionStore store([&](const QXString& cmd, const QXString&) {
            listed += listing && cmd == L"additem";
            return QXString(L"");
        });
        Clock c1;
        store.LoadSessionList();
        list.Take(c1);
        listing = false;

        SessionInfo info;
        // "group 21" is not among the 20 groups WriteStore writes.
        info.m_strSessionKey = CQXSessionStore::MakeSessionKey();
        info.m_strName = L"new";
        info.m_strGroup = L"group 21";
        Clock c2;
        bool saved = store.AddNewSession(info);
        add.Take(c2);
        if (!saved)
            fprintf(stderr, "saving failed\n");
        // Dropping the instance makes the next round's GetInstance read the files again.
        CEnvMng::DeleteInstance();
    }
    fs::remove_all(root);
    printf("sessions %d (listed %zu), best of %d rounds    wall ms   CPU ms\n", sessions, listed,
           rounds);
    printf("load the INI files                     %8.1f %8.1f\n", load.wall, load.cpu);
    printf("build the session list                 %8.1f %8.1f\n", list.wall, list.cpu);
    printf("load + list                            %8.1f %8.1f\n", load.wall + list.wall,
           load.cpu + list.cpu);
    printf("add one session (three saves)          %8.1f %8.1f\n", add.wall, add.cpu);
    return 0;
}
