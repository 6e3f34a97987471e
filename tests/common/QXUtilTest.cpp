#include "QXDirMng.h"
#include "QXLogMng.h"
#include "QXRawName.h"
#include "QXTestHome.h"
#include "QXWinUtilFunc.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

TEST(FormatByteSize, DecimalUnitsChosenBeforeRounding) {
    struct Case {
        uint64_t n;
        const wchar_t* want;
    };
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
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::wstring(c.want), CQXWinUtilFunc::FormatByteSize(c.n).Std()) << c.n;
}

TEST(PercentCoding, EncodeKeepsSafeCharactersAndEscapesTheRest) {
    std::wstring units = std::wstring(L"aZ09-_.%/ ") + wchar_t(0) + wchar_t(0xFF);
    QXString enc = CQXWinUtilFunc::PercentEncode(units.data(), units.size());
    EXPECT_EQ(L"aZ09-_.%25%2F%20%00%FF", enc.Std());
    EXPECT_EQ(units, CQXWinUtilFunc::PercentDecode(enc));
}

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
    EXPECT_FALSE(IsValidHost(std::string(254, 'a').c_str()));
}

TEST(CQXFile, ModeTextAndOpen) {
    EXPECT_EQ("wb", CQXFile::ModeText(1, 1));
    EXPECT_EQ("r", CQXFile::ModeText(9, 7));
    EXPECT_EQ("at", CQXFile::ModeText(2, 0));
    EXPECT_EQ("r+b", CQXFile::ModeText(3, 1));
    EXPECT_EQ("w+", CQXFile::ModeText(4, 2));
    EXPECT_EQ("a+b", CQXFile::ModeText(5, 1));

    std::string dir = QXTestHome::MakeTempDir("file");
    CQXFile missing;
    EXPECT_FALSE(missing.Open(0, 1, QXString::FromUTF8(dir + "/none.bin")));
    EXPECT_TRUE(missing.GetPath() == L"");
    EXPECT_EQ(nullptr, missing.GetStream());

    std::string path = dir + "/data.bin";
    std::ofstream(path, std::ios::binary) << std::string(1234, 'x');
    CQXFile f;
    ASSERT_TRUE(f.Open(0, 1, QXString::FromUTF8(path)));
    EXPECT_EQ(1234u, f.GetSize());
    EXPECT_TRUE(f.GetName() == L"data.bin");
    EXPECT_EQ(0, ftell(f.GetStream())); // positioned at the start again
    EXPECT_TRUE(f.Close());
    EXPECT_TRUE(f.Close()); // closing twice is harmless
}

TEST(CQXDirMng, TrimPath) {
    struct Case {
        const wchar_t* in;
        const wchar_t* out;
    };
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
    EXPECT_TRUE(CQXDirMng::CreateDirPath(QXString::FromUTF8(base + "/a/b/c/")));
    EXPECT_TRUE(fs::is_directory(base + "/a/b/c"));
    EXPECT_TRUE(CQXDirMng::CreateDirPath(QXString::FromUTF8(base + "/a/b/c"))); // exists: fine

    std::ofstream(base + "/file") << "x";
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
    EXPECT_EQ(QXTestHome::ProgramDir() + "/config/env.ini",
              dm->GetSubPath(L"config", L"env.ini", false).ToStdUTF8());
    EXPECT_EQ(QXTestHome::DataDir() + "/user/session.ini",
              dm->GetSubPath(L"user", L"session.ini", true).ToStdUTF8());
    EXPECT_TRUE(fs::is_directory(QXTestHome::DataDir() + "/user"));
    std::string log = dm->GetLogFilePath(L"qxsftp_").ToStdUTF8();
    EXPECT_TRUE(std::regex_match(log, std::regex(".*/Log/qxsftp_20[0-9]{6}\\.log"))) << log;
}

TEST(CQXLogMng, OffWritesNothingOnWritesFormattedLines) {
    CQXLogMng* log = CQXLogMng::GetInstance();
    std::string logDir = QXTestHome::DataDir() + "/Log";
    fs::remove_all(logDir);
    log->SetEnabled(false);
    // With the switch off, not even the path is asked for, so no folder appears.
    log->LogToFile(log->IsEnabled() ? CQXDirMng::GetInstance()->GetLogFilePath(L"qxt_") : QXString(),
                   L"%s", L"nothing");
    log->LogDebug(L"nothing %d", 1);
    EXPECT_FALSE(fs::exists(logDir));

    log->SetEnabled(true);
    QXString path = CQXDirMng::GetInstance()->GetLogFilePath(L"qxt_");
    log->LogToFile(path, L"[QXCliComm] <%s> line %d \u00e9", L"sfw_x", 1);
    log->LogToFile(path, L"%s", std::wstring(3000, L'y'));
    log->SetEnabled(false);

    std::ifstream in(path.ToStdUTF8(), std::ios::binary);
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_TRUE(std::regex_match(
        first, std::regex("\\[20[0-9]{2}/[0-9]{2}/[0-9]{2}\\]\\[[0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{3}\\] "
                          "\\[QXCliComm\\] <sfw_x> line 1 \xc3\xa9")))
        << first;
    // The message part is cut at 1,024 characters.
    EXPECT_EQ(std::string(1024, 'y'), second.substr(second.find("] ") + 2));
}
