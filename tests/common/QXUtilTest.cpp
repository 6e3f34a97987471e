/*
 * Unit tests for the shared helpers: byte-size and speed formatting, percent coding, host checks,
 * the CQXFile wrapper, folder and log management, and the qxplat process, port and PATH functions.
 * Several tests change process-wide state (the C locale, the SIGCHLD disposition, PATH, the log
 * switch) and set it back at their end, so later tests start from the earlier settings. Files go
 * under folders made by QXTestHome, whose program and data directories are also what CQXDirMng is
 * expected to report.
 */
#include "QXDirMng.h"
#include "QXLogMng.h"
#include "QXPlatform.h"
#include "QXRawName.h"
#include "QXTestHome.h"
#include "QXWinUtilFunc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

// Sizes use powers of 1000, and the unit is picked from the raw count before the two-decimal
// rounding, so a count just below a unit boundary can print as 1000.00 of the smaller unit.
TEST(FormatByteSize, DecimalUnitsChosenBeforeRounding) {
    struct Case {
        uint64_t n;
        const wchar_t* want;
    };
    // Worked values: 1536 / 1000 = 1.536 gives 1.54 KB; 999999 is still below 1000000, so it stays
    // in KB as 999.999, which rounds to 1000.00 KB; 1999999 is already MB, 1.999999, which rounds
    // to 2.00; UINT64_MAX / 1e9 = 18446744073.7095... shows GB is the largest unit; 999995 is
    // 999.995 KB, rounded half up to 1000.00; zero prints as a bare 0 with no unit.
    const Case cases[] = {
        {0, L"0"},
        {1, L"1 B"},
        {999, L"999 B"},
        {1000, L"1.00 KB"},
        {1536, L"1.54 KB"},
        {999999, L"1000.00 KB"},
        {1000000, L"1.00 MB"},
        {1999999, L"2.00 MB"},
        {1000000000ULL, L"1.00 GB"},
        {5368709120ULL, L"5.37 GB"},
        {4294967297ULL, L"4.29 GB"},
        {18446744073709551615ULL, L"18446744073.71 GB"},
        {1005, L"1.01 KB"}, // half up (a double made this 1.00)
        {1004999, L"1.00 MB"},
        {999995, L"1000.00 KB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::wstring(c.want), CQXWinUtilFunc::FormatByteSize(c.n).Std()) << c.n;
}

// The second argument is the elapsed time in microseconds, and the rate is bytes * 1000000 / time,
// truncated.
TEST(BytesPerSecond, WholeNumbersWithoutOverflow) {
    // A zero duration yields 0 rather than a division by zero.
    EXPECT_EQ(0u, CQXWinUtilFunc::BytesPerSecond(5000, 0));
    EXPECT_EQ(1536u, CQXWinUtilFunc::BytesPerSecond(1536, 1000000));
    EXPECT_EQ(3000u, CQXWinUtilFunc::BytesPerSecond(1500, 500000));
    // 1 * 1000000 / 3 = 333333.33, truncated to 333333.
    EXPECT_EQ(333333u, CQXWinUtilFunc::BytesPerSecond(1, 3)); // 1 byte in 3 us
    // 4 GiB in 7 s, and the largest counts, stay exact or saturate.
    EXPECT_EQ(613566756u, CQXWinUtilFunc::BytesPerSecond(4294967296ULL, 7000000));
    // One microsecond would need UINT64_MAX * 1000000, which cannot fit, so the result is clamped
    // to UINT64_MAX.
    EXPECT_EQ(UINT64_MAX, CQXWinUtilFunc::BytesPerSecond(UINT64_MAX, 1));
    // 1000 seconds: UINT64_MAX / 1000 = 18446744073709551.6, truncated, exact only if the multiply
    // by one million is never done on the full count.
    EXPECT_EQ(18446744073709551u, CQXWinUtilFunc::BytesPerSecond(UINT64_MAX, 1000000000ULL));
}

// Qt switches the process to the user's locale; sizes, speeds and every number
// the program writes must still read "1.54 KB", not "1,54 KB".
TEST(FormatByteSize, SameTextInACommaDecimalLocale) {
    // The current locale name is copied here because the later setlocale calls may overwrite the
    // buffer that the returned pointer refers to.
    std::string before = setlocale(LC_ALL, nullptr);
    const char* chosen = nullptr;
    // The first candidate that both exists on this machine and uses a comma as decimal point is
    // kept; machines with none of them skip the test.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8",
                             "it_IT.UTF-8", "es_ES.UTF-8", "ru_RU.UTF-8"}) {
        if (setlocale(LC_ALL, name) && *localeconv()->decimal_point == ',') {
            chosen = name;
            break;
        }
    }
    if (!chosen)
        GTEST_SKIP() << "no comma-decimal locale here (scripts/setup.sh generates de_DE.UTF-8)";
    char probe[16];
    // Confirms that printf-style formatting in the C library really changed, so the checks below
    // test something.
    snprintf(probe, sizeof probe, "%.2f", 1.5);
    ASSERT_STREQ("1,50", probe) << chosen; // the fault this guards against
    EXPECT_EQ(L"1.54 KB", CQXWinUtilFunc::FormatByteSize(1536).Std()) << chosen;
    EXPECT_EQ(L"5.37 GB", CQXWinUtilFunc::FormatByteSize(5368709120ULL).Std()) << chosen;
    // BytesPerSecond(3000000, 2000000) = 1500000 bytes per second, which FormatByteSize shows as
    // 1.50 MB.
    EXPECT_EQ(L"1.50 MB/s", QXFormat(L"%s/s", CQXWinUtilFunc::FormatByteSize(
                                                  CQXWinUtilFunc::BytesPerSecond(3000000, 2000000)))
                                .Std());
    EXPECT_EQ(L"0.25 2.5e+03 1000000", QXFormat(L"%.2f %.1e %d", 0.25, 2500.0, 1000000).Std());
    // Restores the locale saved at the start.
    setlocale(LC_ALL, before.c_str());
}

TEST(PercentCoding, EncodeKeepsSafeCharactersAndEscapesTheRest) {
    // The input ends with a NUL and the unit 0xFF, which is why its length is passed explicitly
    // rather than read up to a terminator.
    std::wstring units = std::wstring(L"aZ09-_.%/ ") + wchar_t(0) + wchar_t(0xFF);
    QXString enc = CQXWinUtilFunc::PercentEncode(units.data(), units.size());
    // Letters, digits, '-', '_' and '.' stay as they are; '%', '/', blank, NUL and 0xFF become '%'
    // plus two uppercase hex digits.
    EXPECT_EQ(L"aZ09-_.%25%2F%20%00%FF", enc.Std());
    // Decoding the encoded text gives back every original unit, the embedded NUL included.
    EXPECT_EQ(units, CQXWinUtilFunc::PercentDecode(enc));
}

// A '%' needs two following characters to form an escape; when fewer remain it is copied literally
// instead of reading beyond the string.
TEST(PercentCoding, DecodeReadsEitherCaseAndNeverPastTheEnd) {
    struct Case {
        const wchar_t* text;
        std::wstring want;
    };
    const Case cases[] = {
        {L"%2f%2F", L"//"},
        {L"%41bc", L"Abc"},
        {L"%", L"%"},       // a lone percent sign stays as it is
        {L"ab%4", L"ab%4"}, // so does one with a single character after it
        {L"%4", L"%4"},
        {L"x%%41", std::wstring(L"x") + wchar_t(0xE4) + L"1"}, // '%' reads as hex digit 14
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.want, CQXWinUtilFunc::PercentDecode(c.text)) << QXString(c.text).ToUTF8();
}

// Accepted: letters, digits and hyphens in dot-separated labels, one trailing dot, dotted IPv4
// with each part up to 255, and IPv6 with or without brackets; refused: blanks, empty labels,
// labels starting or ending in '-', underscores, URLs, ports and three-part addresses.
TEST(IsValidHost, AcceptsHostNamesAndAddressLiterals) {
    struct Case {
        const char* host;
        bool valid;
    };
    const Case cases[] = {
        {"example.com", true},
        {"Example.COM", true},
        {"localhost", true},
        {"nas", true},
        {"my-server.lan", true},
        {"sftp.example.co.uk.", true},
        {"192.168.0.10", true},
        {"127.0.0.1", true},
        {"::1", true},
        {"fe80::1ff:fe23:4567:890a", true},
        {"[2001:db8::1]", true},
        {"", false},
        {" example.com", false},
        {"exa mple.com", false},
        {"example..com", false},
        {"-example.com", false},
        {"example-.com", false},
        {"ex_ample.com", false},
        {"http://example.com/", false},
        {"999.1.1.1", false},
        {"1.2.3", false},
        {"host:22", false},
        {"a.b.c.d 1.2.3.4", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.valid, IsValidHost(c.host)) << "host '" << c.host << "'";
    EXPECT_FALSE(IsValidHost(nullptr));
    // A 254-character name is refused even though each character on its own is allowed.
    EXPECT_FALSE(IsValidHost(std::string(254, 'a').c_str()));
}

TEST(CQXFile, ModeTextAndOpen) {
    // As these cases show, the first argument selects the fopen mode (1 w, 2 a, 3 r+, 4 w+, 5 a+)
    // and the second the suffix (0 t, 1 b, 2 none); the unknown pair 9, 7 gives a bare "r".
    EXPECT_EQ("wb", CQXFile::ModeText(1, 1));
    EXPECT_EQ("r", CQXFile::ModeText(9, 7));
    EXPECT_EQ("at", CQXFile::ModeText(2, 0));
    EXPECT_EQ("r+b", CQXFile::ModeText(3, 1));
    EXPECT_EQ("w+", CQXFile::ModeText(4, 2));
    EXPECT_EQ("a+b", CQXFile::ModeText(5, 1));

    std::string dir = QXTestHome::MakeTempDir("file");
    CQXFile missing;
    // Opening a missing file fails and leaves the object with no path and no stream.
    EXPECT_FALSE(missing.Open(0, 1, QXString::FromUTF8(dir + "/none.bin")));
    EXPECT_TRUE(missing.GetPath() == L"");
    EXPECT_EQ(nullptr, missing.GetStream());

    std::string path = dir + "/data.bin";
    std::ofstream(path, std::ios::binary) << std::string(1234, 'x');
    CQXFile f;
    ASSERT_TRUE(f.Open(0, 1, QXString::FromUTF8(path)));
    // GetSize measures the file, so the stream must be rewound afterwards, which the ftell check
    // below confirms.
    EXPECT_EQ(1234u, f.GetSize());
    EXPECT_TRUE(f.GetName() == L"data.bin");
    EXPECT_EQ(0, ftell(f.GetStream())); // positioned at the start again
    EXPECT_TRUE(f.Close());
    // The second Close on an already closed object still reports success.
    EXPECT_TRUE(f.Close()); // closing twice is harmless
}

TEST(CQXDirMng, TrimPath) {
    struct Case {
        const wchar_t* in;
        const wchar_t* out;
    };
    // One trailing separator and trailing blanks are removed: "/data//" loses only one slash, and
    // a lone "/" is kept because it is the root.
    const Case cases[] = {
        {L"/data/ ", L"/data"}, {L"/data/", L"/data"}, {L"/data//", L"/data/"},
        {L"/", L"/"},           {L"rel/a/", L"rel/a"}, {L"a", L"a"},
    };
    for (const Case& c : cases) {
        QXString p(c.in);
        CQXDirMng::TrimPath(p);
        EXPECT_EQ(std::wstring(c.out), p.Std());
    }
}

TEST(CQXDirMng, CreateDirPathMakesMissingAncestorsAndStopsAtAFile) {
    std::string base = QXTestHome::MakeTempDir("mkdir");
    fs::create_directories(base + "/a");
    // Only "a" exists beforehand, so "b" and "c" are both created; the trailing slash is accepted.
    EXPECT_TRUE(CQXDirMng::CreateDirPath(QXString::FromUTF8(base + "/a/b/c/")));
    EXPECT_TRUE(fs::is_directory(base + "/a/b/c"));
    EXPECT_TRUE(CQXDirMng::CreateDirPath(QXString::FromUTF8(base + "/a/b/c"))); // exists: fine

    std::ofstream(base + "/file") << "x";
    // A regular file in the middle of the path makes the call fail without creating anything
    // beneath it.
    EXPECT_FALSE(CQXDirMng::CreateDirPath(QXString::FromUTF8(base + "/file/sub")));
    EXPECT_FALSE(fs::exists(base + "/file/sub"));
    EXPECT_FALSE(CQXDirMng::CreateDirPath(QXString(L"")));

    // Names are exact: a trailing blank and a byte that is not UTF-8 are kept.
    EXPECT_TRUE(CQXDirMng::CreateDirPath(QXRawDecode(base + "/x /in\xFF")));
    EXPECT_TRUE(fs::is_directory(base + "/x /in\xFF"));
    EXPECT_FALSE(fs::exists(base + "/x"));
}

TEST(CQXDirMng, ProgramFoldersFollowTheEnvironment) {
    CQXDirMng* dm = CQXDirMng::GetInstance();
    EXPECT_EQ(QXTestHome::ProgramDir(), dm->GetModulePath().ToStdUTF8());
    // With false the subpath is placed under the program folder, with true under the data folder,
    // which the next check shows is created as a side effect.
    EXPECT_EQ(QXTestHome::ProgramDir() + "/config/env.ini",
              dm->GetSubPath(L"config", L"env.ini", false).ToStdUTF8());
    EXPECT_EQ(QXTestHome::DataDir() + "/user/session.ini",
              dm->GetSubPath(L"user", L"session.ini", true).ToStdUTF8());
    EXPECT_TRUE(fs::is_directory(QXTestHome::DataDir() + "/user"));
    std::string log = dm->GetLogFilePath(L"qxsftp_").ToStdUTF8();
    // The log file name is the prefix plus an eight-digit date starting with 20, inside the Log
    // folder.
    EXPECT_TRUE(std::regex_match(log, std::regex(".*/Log/qxsftp_20[0-9]{6}\\.log"))) << log;
}

TEST(CQXLogMng, OffWritesNothingOnWritesFormattedLines) {
    CQXLogMng* log = CQXLogMng::GetInstance();
    std::string logDir = QXTestHome::DataDir() + "/Log";
    // The Log folder is removed first so that its mere existence afterwards shows whether anything
    // was written.
    fs::remove_all(logDir);
    log->SetEnabled(false);
    // With the switch off, not even the path is asked for, so no folder appears.
    log->LogToFile(log->IsEnabled() ? CQXDirMng::GetInstance()->GetLogFilePath(L"qxt_")
                                    : QXString(),
                   L"%s", L"nothing");
    log->LogDebug(L"nothing %d", 1);
    EXPECT_FALSE(fs::exists(logDir));

    log->SetEnabled(true);
    QXString path = CQXDirMng::GetInstance()->GetLogFilePath(L"qxt_");
    log->LogToFile(path, L"[QXCliComm] <%s> line %d \u00e9", L"sfw_x", 1);
    // A 3000-character argument checks the length limit on the message part.
    log->LogToFile(path, L"%s", std::wstring(3000, L'y'));
    log->SetEnabled(false);

    std::ifstream in(path.ToStdUTF8(), std::ios::binary);
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_TRUE(std::regex_match(
        first,
        std::regex("\\[20[0-9]{2}/[0-9]{2}/[0-9]{2}\\]\\[[0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{3}\\] "
                   "\\[QXCliComm\\] <sfw_x> line 1 \xc3\xa9")))
        << first;
    // The message part is cut at 1,024 characters.
    EXPECT_EQ(std::string(1024, 'y'), second.substr(second.find("] ") + 2));
}

TEST(CQXLogMng, LogFilesAreTheOwnersAlone) {
    CQXLogMng* log = CQXLogMng::GetInstance();
    std::string logDir = QXTestHome::DataDir() + "/Log";
    const fs::perms rw = fs::perms::owner_read | fs::perms::owner_write;
    log->SetEnabled(true);
    // Runs once with no Log folder and once with a folder and file already present with group and
    // others read access, so the modes must be tightened, not only set on creation.
    for (bool existedWide : {false, true}) {
        fs::remove_all(logDir);
        std::string file = logDir + "/qxp_x.log";
        if (existedWide) { // left by an older version with the usual modes
            fs::create_directories(logDir);
            fs::permissions(logDir, fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
            std::ofstream(file) << "old\n";
            fs::permissions(file, rw | fs::perms::group_read | fs::perms::others_read);
        }
        QXString dir = CQXDirMng::GetInstance()->GetLogDir();
        ASSERT_EQ(logDir, dir.ToStdUTF8());
        log->LogToFile(QXString::FromUTF8(file), L"%s", L"line");
        // After a write the folder is owner-only (0700) and the file owner read/write (0600) in
        // both runs.
        EXPECT_EQ(fs::perms::owner_all, fs::status(logDir).permissions() & fs::perms::all);
        EXPECT_EQ(rw, fs::status(file).permissions() & fs::perms::all);
    }
    log->SetEnabled(false);
}

// The start is reported even when the middle child is reaped elsewhere (SIGCHLD
// ignored: waitpid fails with ECHILD, which used to make the wait spin for ever).
TEST(QXPlatform, LaunchProcessReportsTheStartWhateverReapsItsChild) {
    using namespace std::chrono_literals;
    std::string dir = QXTestHome::MakeTempDir("launch");
    // Runs once with the default SIGCHLD handling and once with it ignored, where the kernel reaps
    // children itself.
    for (bool ignoreChildren : {false, true}) {
        std::string marker = dir + (ignoreChildren ? "/ignored" : "/default");
        auto previous = signal(SIGCHLD, ignoreChildren ? SIG_IGN : SIG_DFL);
        // The promise is shared with the detached thread so it stays alive even if the test gives
        // up waiting and moves on.
        auto started = std::make_shared<std::promise<bool>>();
        std::future<bool> result = started->get_future();
        std::string line = "/bin/sh -c \"echo > '" + marker + "'\"";
        // The launch runs on its own thread so that a launch that never returns fails the test
        // after 20 seconds instead of blocking it.
        std::thread([started, line] { started->set_value(qxplat::LaunchProcess(line)); }).detach();
        ASSERT_EQ(std::future_status::ready, result.wait_for(20s)) << "the launch never returned";
        EXPECT_TRUE(result.get());
        auto deadline = std::chrono::steady_clock::now() + 20s;
        // The child runs on its own; its work is seen only through the marker file it creates,
        // polled for up to 20 seconds.
        while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms); // sleep-ok: polls the marker until a deadline
        EXPECT_TRUE(fs::exists(marker)) << ignoreChildren;
        EXPECT_FALSE(qxplat::LaunchProcess("/no/such/program --flag"));
        // A command of blanks only has no program to run and is refused.
        EXPECT_FALSE(qxplat::LaunchProcess("   "));
        // Puts back the SIGCHLD handler that was active before this run.
        signal(SIGCHLD, previous);
    }
}

TEST(QXPlatform, PortsOutsideTheSixteenBitRangeAreRefused) {
    // Only 1 through 65535 are accepted; 0, negatives and anything above 16 bits fail.
    const std::pair<int, bool> cases[] = {{-1, false},   {0, false},     {1, true},     {22, true},
                                          {65535, true}, {65536, false}, {65558, false}};
    for (const auto& c : cases) {
        uint16_t port = 0;
        EXPECT_EQ(c.second, qxplat::NetworkPort(c.first, port)) << c.first;
        if (c.second) {
            // Swapping the two bytes of the result must give back the input: for 22 (0x0016) the
            // stored value is 0x1600.
            EXPECT_EQ(c.first, (port >> 8 | port << 8) & 0xFFFF) << c.first; // network order
        }
    }
}

TEST(QXPlatform, FindOnPathWantsARunnableFile) {
    std::string dir = QXTestHome::MakeTempDir("path");
    fs::create_directories(dir + "/folderprog");
    std::ofstream(dir + "/plainfile") << "x";
    std::ofstream(dir + "/tool") << "#!/bin/sh\n";
    fs::permissions(dir + "/tool", fs::perms::owner_all);
    std::string before = qxplat::GetEnv("PATH");
    // The temporary folder is searched first, ahead of /bin and /usr/bin.
    setenv("PATH", (dir + ":/bin:/usr/bin").c_str(), 1);
    // An executable regular file is found and returned with its folder joined in front.
    EXPECT_EQ(dir + "/tool", qxplat::FindOnPath("tool"));
    // A folder with the requested name does not count as a program.
    EXPECT_EQ("", qxplat::FindOnPath("folderprog"));
    EXPECT_EQ("", qxplat::FindOnPath("no-such-program-here"));
    EXPECT_NE("", qxplat::FindOnPath("sh"));
    // Puts back the PATH saved at the start.
    setenv("PATH", before.c_str(), 1);
}
