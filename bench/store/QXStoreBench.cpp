// Times loading, listing and saving a session store of many sessions, as the
// launcher does at start and when a session is added.
// Usage: bench_store [sessions=10000] [rounds=5]
// Works in a temporary folder of its own; prints the best round of each step.
#include "QXINIFile.h"
#include "QXSessionStore.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

double Millis(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
        .count();
}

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
    int sessions = argc > 1 ? std::atoi(argv[1]) : 10000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    fs::path root = fs::temp_directory_path() / ("qxsftp-bench-store-" + std::to_string(getpid()));
    fs::create_directories(root / "program");
    setenv("QXSFTP_EXE_PATH", (root / "program" / "qxsftp").c_str(), 1);
    setenv("QXSFTP_HOME", (root / "data").c_str(), 1);

    std::clock_t cpuStart = std::clock();
    double bestLoad = 1e9, bestList = 1e9, bestAdd = 1e9;
    size_t listed = 0;
    for (int r = 0; r < rounds; ++r) {
        WriteStore(root / "data" / "user", sessions);
        auto t0 = std::chrono::steady_clock::now();
        CEnvMng::GetInstance(); // reads the three files
        double load = Millis(t0);

        listed = 0;
        bool listing = true;
        CQXSessionStore store([&](const QXString& cmd, const QXString&) {
            listed += listing && cmd == L"additem";
            return QXString(L"");
        });
        auto t1 = std::chrono::steady_clock::now();
        store.LoadSessionList();
        double list = Millis(t1);
        listing = false;

        SessionInfo info;
        info.m_strSessionKey = CQXSessionStore::MakeSessionKey();
        info.m_strName = L"new";
        info.m_strGroup = L"group 21";
        auto t2 = std::chrono::steady_clock::now();
        bool saved = store.AddNewSession(info);
        double add = Millis(t2);
        if (!saved)
            fprintf(stderr, "saving failed\n");

        bestLoad = std::min(bestLoad, load);
        bestList = std::min(bestList, list);
        bestAdd = std::min(bestAdd, add);
        CEnvMng::DeleteInstance();
    }
    double cpu = 1000.0 * static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    fs::remove_all(root);
    printf("sessions                 %d (listed %zu)\n", sessions, listed);
    printf("load files               %8.1f ms\n", bestLoad);
    printf("build session list       %8.1f ms\n", bestList);
    printf("load + list              %8.1f ms\n", bestLoad + bestList);
    printf("add one session and save %8.1f ms\n", bestAdd);
    printf("(wall-clock times, best of %d rounds; CPU time of all rounds %.0f ms)\n", rounds, cpu);
    return 0;
}
