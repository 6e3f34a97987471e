/*
 * Tests CQXINIFileMng, which reads an INI file of a given name from a config location and a user
 * location, and the CEnvMng singleton built on it. Save writes only to the user file. Each fixture
 * test derives its own file name from the test name, removes both files, writes input bytes with
 * Spill, loads a fresh manager with Loaded, and checks reads and the bytes Save leaves on disk
 * with Slurp. The layer argument selects what is read or changed: 0 is the merged view, 1 the
 * loaded files and 2 the pending changes, which only Save turns into file contents.
 */
#include "QXDirMng.h"
#include "QXINIFile.h"
#include "QXLogMng.h"
#include "QXTestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes, so byte order marks and CR LF endings can be compared
// exactly; a file that cannot be opened gives an empty string.
std::string Slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Creates the parent folders first, because the config and user locations may not exist yet, then
// writes the bytes unchanged in binary mode.
void Spill(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// One INI name per test, so the tests never see each other's files.
class INIFileTest : public ::testing::Test {
protected:
    // Both paths come from the manager itself, so files land exactly where Load looks. The
    // removals make each test start with neither file present; remove_all is used for the user
    // path because one test turns it into a folder.
    void SetUp() override {
        QXTestHome::Init();
        m_name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        m_name += ".ini";
        m_config = fs::path(CQXINIFileMng::ConfigPath(QXString::FromUTF8(m_name)).ToStdUTF8());
        m_user = fs::path(CQXINIFileMng::UserPath(QXString::FromUTF8(m_name)).ToStdUTF8());
        ASSERT_FALSE(m_config.empty());
        fs::remove(m_config);
        fs::remove_all(m_user);
    }
    QXString Name() const { return QXString::FromUTF8(m_name); }
    // Each call builds a new manager and loads from disk, so a second call reads back what an
    // earlier Save wrote rather than any in-memory state.
    std::unique_ptr<CQXINIFileMng> Loaded() const {
        auto m = std::make_unique<CQXINIFileMng>();
        m->Load(Name());
        return m;
    }

    std::string m_name;
    fs::path m_config, m_user;
};

// Converts to UTF-8 std::string so gtest prints readable values on failure.
std::string U8(const QXString& s) {
    return s.ToStdUTF8();
}

std::vector<std::string> U8(const QXStringArray& a) {
    std::vector<std::string> v;
    for (const auto& s : a)
        v.push_back(s.ToStdUTF8());
    return v;
}

} // namespace

TEST_F(INIFileTest, ReadsTheWindowsProfileRules) {
    // The input starts with the UTF-8 byte order mark and uses CR LF endings, except for one
    // LF-only line and a last line with no line end at all.
    Spill(m_config, "\xEF\xBB\xBF"
                    "orphan=outside any section\r\n"
                    "; comment=not a key\r\n"
                    "[Main]\r\n"
                    "  Name  =  a=b=c  \r\n"
                    "# hash=comment too\r\n"
                    "no equals sign here\r\n"
                    "=no key\r\n"
                    "NAME=second line of the same key\r\n"
                    "Empty=\r\n"
                    "\r\n"
                    "[ Spaced ]\r\n"
                    "K=1\r\n"
                    "[main]\r\n"
                    "Name=repeated section is ignored\r\n"
                    "Extra=also ignored\r\n"
                    "[Last]\n"
                    "Tail=no line end");
    auto m = Loaded();
    // Reads through layer 1. A key's first definition in the first section of a name wins, and
    // names and values are trimmed. Lines starting with ';' or '#' are comments, lines without '='
    // or without a key are skipped, and a key before any section belongs to none.
    struct {
        const wchar_t *section, *key, *value;
    } cases[] = {
        {L"Main", L"Name", L"a=b=c"}, // everything after the first '='
        {L"MAIN", L"name", L"a=b=c"}, // names without regard to case
        {L"Main", L"Empty", L""},     {L"Main", L"Extra", L""},
        {L"Main", L"hash", L""},      {L"Main", L"no equals sign here", L""},
        {L"Spaced", L"K", L"1"},      {L"Last", L"Tail", L"no line end"},
        {L"Main", L"orphan", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(U8(c.value), U8(m->GetValue(c.section, c.key, 1)))
            << U8(c.section) << "/" << U8(c.key);
    // Key and section lists come back sorted, not in file order, and without duplicates: NAME
    // merges into Name, and the repeated [main] adds nothing.
    EXPECT_EQ((std::vector<std::string>{"Empty", "Name"}), U8(m->GetKeys(L"Main", 1)));
    EXPECT_EQ((std::vector<std::string>{"Last", "Main", "Spaced"}), U8(m->GetSections(1)));

    QXStringArray names, lines;
    // CQXEnvMng reads the file directly and behaves differently. Section names come in file order,
    // and GetSection returns the raw key lines of the first matching section, duplicates included
    // and trimmed around '=', but without comments, the line lacking '=' or the empty-key line.
    CQXEnvMng::GetInstance()->GetSectionNames(QXString::FromUTF8(m_config.string()), names);
    EXPECT_EQ((std::vector<std::string>{"Main", "Spaced", "Last"}), U8(names));
    CQXEnvMng::GetInstance()->GetSection(L"MAIN", QXString::FromUTF8(m_config.string()), lines);
    EXPECT_EQ(
        (std::vector<std::string>{"Name=a=b=c", "NAME=second line of the same key", "Empty="}),
        U8(lines));
}

TEST_F(INIFileTest, UserFileOverridesConfigAndLayersMerge) {
    Spill(m_config, "[S]\r\nPORT=22\r\nHOST=config\r\nONLYCONFIG=c\r\n");
    Spill(m_user, "[s]\r\nport=2222\r\nHOST=user\r\n");
    auto m = Loaded();
    // The user file wins even though its section and key differ in case from the config file, and
    // ONLYCONFIG still reads through from the config file.
    EXPECT_EQ(2222, m->GetInt(L"S", L"PORT", 0)); // other case in the user file still wins
    EXPECT_EQ("user", U8(m->GetValue(L"S", L"HOST", 0)));
    EXPECT_EQ("c", U8(m->GetValue(L"S", L"ONLYCONFIG", 0)));

    // A layer 2 change shows in the merged read at once, while layer 1 keeps the loaded value.
    m->SetValue(L"S", L"HOST", L"changed", 2);
    EXPECT_EQ("changed", U8(m->GetValue(L"S", L"HOST", 0)));
    EXPECT_EQ("user", U8(m->GetValue(L"S", L"HOST", 1)));
    EXPECT_EQ("changed", U8(m->GetValue(L"S", L"HOST", 2)));
    m->SetValue(L"S", L"HOST", L"", 2); // an empty change reads through to the loaded value
    EXPECT_EQ("user", U8(m->GetValue(L"S", L"HOST", 0)));
    m->SetValue(L"S", L"HOST", L"x", 7); // unknown layers do nothing
    // 7 is not a layer, so the set above changed neither layer 1 nor anything that can be read
    // back.
    EXPECT_EQ("", U8(m->GetValue(L"S", L"HOST", 7)));
    EXPECT_EQ("user", U8(m->GetValue(L"S", L"HOST", 1)));

    // Merged keys are the sorted union of loaded and pending keys. Layer 2 lists only keys changed
    // since Load, HOST included even after it was set back to empty.
    m->SetValue(L"S", L"NEW", L"n", 2);
    EXPECT_EQ((std::vector<std::string>{"HOST", "NEW", "ONLYCONFIG", "PORT"}),
              U8(m->GetKeys(L"S", 0)));
    EXPECT_EQ((std::vector<std::string>{"HOST", "NEW"}), U8(m->GetKeys(L"S", 2)));
}

TEST_F(INIFileTest, IntAndBoolConversions) {
    Spill(m_config, "[N]\r\nA=42abc\r\nB=-7\r\nC=99999999999\r\nD=true\r\nE=1\r\nF= 12\r\n");
    auto m = Loaded();
    // Expected GetInt and GetBool per key. Numbers take the leading digits and ignore the rest, a
    // leading blank is skipped, and 99999999999 saturates at 2147483647. "true" is neither a
    // number nor true: among these values only "1" reads as true, and a missing key gives 0 and
    // false.
    struct {
        const wchar_t* key;
        int i;
        bool b;
    } cases[] = {{L"A", 42, false}, {L"B", -7, false}, {L"C", 2147483647, false}, {L"D", 0, false},
                 {L"E", 1, true},   {L"F", 12, false}, {L"MISSING", 0, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.i, m->GetInt(L"N", c.key, 0)) << U8(c.key);
        EXPECT_EQ(c.b, m->GetBool(L"N", c.key, 0)) << U8(c.key);
    }
    // SetInt and SetBool store text: -15 as "-15" and true as "1".
    m->SetInt(L"N", L"A", -15, 2);
    m->SetBool(L"N", L"D", true, 2);
    EXPECT_EQ("-15", U8(m->GetValue(L"N", L"A", 2)));
    EXPECT_EQ("1", U8(m->GetValue(L"N", L"D", 2)));
}

TEST_F(INIFileTest, NewFileIsWrittenInWindowsFormat) {
    auto m = Loaded();
    // Save returns false and writes no file when nothing changed, yet the user folder exists
    // afterwards.
    EXPECT_FALSE(m->Save(Name())); // nothing changed: nothing written
    EXPECT_TRUE(fs::is_directory(m_user.parent_path()));
    EXPECT_FALSE(fs::exists(m_user));

    m->SetValue(L"B", L"K2", L"v`2", 2);
    m->SetValue(L"B", L"K1", L"\u00e9t\u00e9", 2);
    m->SetValue(L"A", L"X", L"a=b", 2);
    ASSERT_TRUE(m->Save(Name()));
    // Written from scratch: sections and keys in sorted order, CR LF endings and a blank line
    // between sections. Values are kept whole after the first '=', and non-ASCII text is stored as
    // UTF-8 without a byte order mark.
    EXPECT_EQ("[A]\r\nX=a=b\r\n\r\n[B]\r\nK1=\xC3\xA9t\xC3\xA9\r\nK2=v`2\r\n", Slurp(m_user));
    EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write,
              fs::status(m_user).permissions()); // may hold scrambled passwords
    // Counts every entry in the user folder whose name starts with the INI name; only the file
    // itself may match, so any leftover side file would raise the count.
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(m_user.parent_path()))
        files += e.path().filename().string().rfind(m_name, 0) == 0;
    EXPECT_EQ(1u, files) << "no temporary file may stay behind";

    auto again = Loaded();
    EXPECT_EQ("a=b", U8(again->GetValue(L"A", L"X", 0)));
    EXPECT_EQ(U8(L"\u00e9t\u00e9"), U8(again->GetValue(L"B", L"K1", 0)));
}

TEST_F(INIFileTest, SaveKeepsAHandEditedFile) {
    const std::string before = "\xEF\xBB\xBF"
                               "; my settings\n"
                               "[Net]\n"
                               "Host = old.example   \n"
                               "  # keep me\n"
                               "Port=22\n"
                               "Weird line\n"
                               "\n"
                               "; about Other\n"
                               "[Other]\n"
                               "Z=1\n";
    // The mode is widened to 0644 so that the permission check at the end shows Save keeps it when
    // no password is involved.
    Spill(m_user, before);
    fs::permissions(m_user, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
    auto m = Loaded();
    // Sections and keys match without regard to case, so NET/host changes the existing Host line.
    m->SetValue(L"NET", L"host", L"new.example", 2);
    m->SetValue(L"Net", L"Port", L"22", 2); // unchanged value: line untouched
    m->SetValue(L"Net", L"User", L"me", 2);
    m->SetValue(L"Added", L"A", L"1", 2);
    ASSERT_TRUE(m->Save(Name()));
    // The byte order mark, LF endings, comments, the odd line and blank lines stay. Host keeps its
    // " = " spacing but loses its trailing blanks. User is inserted after the section's last key
    // line, before Weird line, and the new section goes at the end after a blank line.
    EXPECT_EQ("\xEF\xBB\xBF"
              "; my settings\n"
              "[Net]\n"
              "Host = new.example\n"
              "  # keep me\n"
              "Port=22\n"
              "User=me\n"
              "Weird line\n"
              "\n"
              "; about Other\n"
              "[Other]\n"
              "Z=1\n"
              "\n"
              "[Added]\n"
              "A=1\n",
              Slurp(m_user));
    EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read,
              fs::status(m_user).permissions());
}

TEST_F(INIFileTest, DeletionsReachTheFileAndTheMergedRead) {
    Spill(m_config, "[LIST]\r\nk0=\r\n[k0]\r\nNAME=from config\r\n");
    Spill(m_user, "[LIST]\r\nk1=\r\nk2=\r\nk3=\r\n[k1]\r\nNAME=one\r\n[k2]\r\nNAME=two\r\n"
                  "[k2]\r\nNAME=repeat\r\n");
    auto m = Loaded();
    // Loading alone leaves nothing to write, even though the user file holds a repeated [k2].
    EXPECT_FALSE(m->Save(Name()));
    m->DeleteSection(L"k2", 2);
    EXPECT_FALSE(m->Save(Name())); // only a deletion: it waits for the next real change
    EXPECT_EQ("", U8(m->GetValue(L"k2", L"NAME", 0)));

    m->DeleteKey(L"LIST", L"k1", 2); // two deletions in one section before one Save
    m->DeleteKey(L"LIST", L"k2", 2);
    m->DeleteKey(L"LIST", L"k0", 2); // lives in the config file only
    m->DeleteKey(L"k1", L"NAME", 1); // only layer 2 deletes
    EXPECT_EQ("one", U8(m->GetValue(L"k1", L"NAME", 0)));
    // The merged view hides all three deleted keys, including k0 from the config file, as well as
    // the deleted k2 section.
    EXPECT_EQ((std::vector<std::string>{"k3"}), U8(m->GetKeys(L"LIST", 0)));
    EXPECT_EQ((std::vector<std::string>{"LIST", "k0", "k1"}), U8(m->GetSections(0)));
    ASSERT_TRUE(m->Save(Name()));
    // Both [k2] sections are gone from the user file with no blank line left behind, and k0 was
    // never in it.
    EXPECT_EQ("[LIST]\r\nk3=\r\n[k1]\r\nNAME=one\r\n", Slurp(m_user));

    auto again = Loaded();
    // The deletion reached only the user file, so after reloading, k0 reads through again from the
    // config file.
    EXPECT_EQ((std::vector<std::string>{"k0", "k3"}), U8(again->GetKeys(L"LIST", 0)));
}

TEST_F(INIFileTest, ValueSetAfterADeletionSurvivesIt) {
    Spill(m_user, "[S]\r\nA=1\r\nB=2\r\n");
    auto m = Loaded();
    m->DeleteSection(L"S", 2);
    m->SetValue(L"S", L"C", L"3", 2);
    m->DeleteKey(L"T", L"K", 2);
    m->SetValue(L"T", L"K", L"back", 2);
    ASSERT_TRUE(m->Save(Name()));
    // A value set after a deletion outlives it. Section S is rewritten with only C, and K, deleted
    // from a section that never existed, comes back in a new section.
    EXPECT_EQ("[S]\r\nC=3\r\n\r\n[T]\r\nK=back\r\n", Slurp(m_user));
    EXPECT_EQ("", U8(m->GetValue(L"S", L"A", 0)));
    EXPECT_EQ("back", U8(m->GetValue(L"T", L"K", 0)));
}

TEST_F(INIFileTest, LineBreaksInAValueCannotForgeKeys) {
    auto m = Loaded();
    m->SetValue(L"S", L"LASTREMOTEPATH", L"/tmp/a\r\n[LIST]\nevil=", 2);
    ASSERT_TRUE(m->Save(Name()));
    auto again = Loaded();
    EXPECT_EQ((std::vector<std::string>{"S"}), U8(again->GetSections(0)));
    // Each CR and each LF in a value becomes one blank on write, so CR LF gives two; "[LIST]"
    // stays inside the value, and no LIST section appears.
    EXPECT_EQ("/tmp/a  [LIST] evil=", U8(again->GetValue(L"S", L"LASTREMOTEPATH", 0)));
}

TEST_F(INIFileTest, UnreadableFileIsNeverOverwritten) {
    fs::create_directories(m_user); // a folder where the file should be
    auto m = Loaded();
    m->SetValue(L"S", L"K", L"v", 2);
    m->DeleteSection(L"Gone", 2);
    // The user path is a folder, so Save fails and leaves the folder in place.
    EXPECT_FALSE(m->Save(Name()));
    EXPECT_TRUE(fs::is_directory(m_user));

    fs::remove(m_user);
    Spill(m_user, "[Gone]\r\nX=1\r\n");
    ASSERT_TRUE(m->Save(Name())); // the deletion stayed pending
    // The pending deletion removes the [Gone] section that now exists, and the pending S/K is
    // written.
    EXPECT_EQ("[S]\r\nK=v\r\n", Slurp(m_user));
}

TEST_F(INIFileTest, TwoHundredSessionsRoundTrip) {
    auto m = Loaded();
    std::vector<std::string> keys;
    for (int i = 0; i < 200; ++i) {
        // %016d zero-pads the index to 16 digits, so sorted key order equals creation order, and
        // GetKeys can be compared with keys directly.
        QXString key = QXFormat(L"sfw_%016d", i);
        keys.push_back(U8(key));
        m->SetValue(L"LIST", key, L"", 2);
        m->SetValue(key, L"NAME", QXFormat(L"session %d", i), 2);
        m->SetValue(key, L"HOSTNAME", QXFormat(L"host%d.example", i), 2);
        m->SetInt(key, L"PORT", 22 + i, 2);
        m->SetValue(key, L"PASSWORD", QXFormat(L"%0200d", i), 2);
        m->SetValue(key, L"SAVEFRAMEPOS", QXFormat(L"%d`%d`%d`%d", i, i + 1, i + 2, i + 3), 2);
    }
    ASSERT_TRUE(m->Save(Name()));
    // The 200 passwords of 200 characters alone come to 40000 bytes, so this size shows that the
    // whole batch was written.
    ASSERT_GT(fs::file_size(m_user), 50000u);

    auto again = Loaded();
    EXPECT_EQ(keys, U8(again->GetKeys(L"LIST", 0)));
    // LIST plus one section per session makes 201.
    EXPECT_EQ(201u, again->GetSections(0).GetCount());
    EXPECT_EQ("session 199", U8(again->GetValue(L"sfw_0000000000000199", L"NAME", 0)));
    EXPECT_EQ(221, again->GetInt(L"sfw_0000000000000199", L"PORT", 0));
    EXPECT_EQ("199`200`201`202", U8(again->GetValue(L"sfw_0000000000000199", L"SAVEFRAMEPOS", 0)));
    EXPECT_EQ(200u, again->GetValue(L"sfw_0000000000000150", L"PASSWORD", 0).GetLength());
}

TEST_F(INIFileTest, LoadLogsLinesButNoPassword) {
    Spill(m_user, "[sfw_x]\r\nNAME=box\r\nPassword=s3cr3t\r\n");
    CQXLogMng* log = CQXLogMng::GetInstance();
    // Logging is switched on only for the load, and the earlier setting is restored right after.
    bool was = log->IsEnabled();
    log->SetEnabled(true);
    ::testing::internal::CaptureStderr();
    auto m = Loaded();
    std::string out = ::testing::internal::GetCapturedStderr();
    log->SetEnabled(was);
    // Each loaded line is logged with its index in the section, and the Password line shows stars
    // instead of its value.
    EXPECT_NE(std::string::npos, out.find("[0][NAME=box]")) << out;
    EXPECT_NE(std::string::npos, out.find("[1][Password=***]")) << out;
    EXPECT_EQ(std::string::npos, out.find("s3cr3t")) << out;
    // The lookup by PASSWORD finds the key written as Password and gives the real value.
    EXPECT_EQ("s3cr3t", U8(m->GetValue(L"sfw_x", L"PASSWORD", 0)));
}

TEST(EnvMng, LoadsThreeFilesSwitchesLogAndSavesOnDelete) {
    QXTestHome::Init();
    // Own defaults in place of the shipped ones, which are put back at the end.
    std::map<fs::path, std::string> shipped;
    // Moves aside any shipped config files for every id from ENV_INI to SESSION_INI and removes
    // their user files, so the singleton loads only what this test writes; the shipped bytes are
    // put back at the end.
    for (int id = CEnvMng::ENV_INI; id <= CEnvMng::SESSION_INI; ++id) {
        fs::path config = CQXINIFileMng::ConfigPath(CEnvMng::FileName(id)).ToStdUTF8();
        if (fs::exists(config))
            shipped[config] = Slurp(config);
        fs::remove(config);
        fs::remove(CQXINIFileMng::UserPath(CEnvMng::FileName(id)).ToStdUTF8());
    }
    fs::path envConfig = CQXINIFileMng::ConfigPath(L"env.ini").ToStdUTF8();
    fs::path sessionUser = CQXINIFileMng::UserPath(L"session.ini").ToStdUTF8();
    Spill(envConfig, "[LOG]\r\nENABLE=1\r\n[GROUPLIST]\r\nCNT=2\r\n");

    CQXLogMng* log = CQXLogMng::GetInstance();
    bool was = log->IsEnabled();
    // Logging is off before GetInstance, so the check below shows that creating the instance with
    // [LOG] ENABLE=1 in env.ini switched it on.
    log->SetEnabled(false);
    CEnvMng* env = CEnvMng::GetInstance();
    EXPECT_TRUE(log->IsEnabled());
    log->SetEnabled(was);

    EXPECT_EQ(2, env->GetInt(CEnvMng::ENV_INI, L"GROUPLIST", L"CNT"));
    // Id 9 names no file: reads give empty text, GetManager gives nullptr, and sets are ignored.
    EXPECT_EQ("", U8(env->GetValue(9, L"GROUPLIST", L"CNT")));
    EXPECT_EQ(nullptr, env->GetManager(9));
    env->SetInt(9, L"A", L"B", 1); // unknown id: nothing happens
    env->SetValue(CEnvMng::SESSION_INI, L"ETC", L"LASTUSEDSESSION", L"Servers`1");
    env->SetBool(CEnvMng::SESSION_INI, L"sfw_a", L"USESAVEID", true);
    EXPECT_TRUE(env->GetBool(CEnvMng::SESSION_INI, L"sfw_a", L"USESAVEID"));
    EXPECT_EQ((std::vector<std::string>{"LASTUSEDSESSION"}),
              U8(env->GetKeys(CEnvMng::SESSION_INI, L"ETC")));
    // Changes stay in memory; nothing is written before DeleteInstance.
    EXPECT_FALSE(fs::exists(sessionUser));

    // Deleting the instance saves the managers with pending changes. session.ini gets its user
    // file, net.ini with no changes gets none, and a new instance reads the saved value back.
    CEnvMng::DeleteInstance();
    EXPECT_EQ("[ETC]\r\nLASTUSEDSESSION=Servers`1\r\n\r\n[sfw_a]\r\nUSESAVEID=1\r\n",
              Slurp(sessionUser));
    EXPECT_FALSE(fs::exists(CQXINIFileMng::UserPath(L"net.ini").ToStdUTF8()));
    EXPECT_EQ("Servers`1", U8(CEnvMng::GetInstance()->GetValue(CEnvMng::SESSION_INI, L"ETC",
                                                               L"LASTUSEDSESSION")));
    // The second instance is deleted too, so later tests start without one.
    CEnvMng::DeleteInstance();
    log->SetEnabled(was);
    fs::remove(envConfig);
    for (const auto& f : shipped)
        Spill(f.first, f.second);
}

TEST_F(INIFileTest, ReadOnlyFileIsLeftAloneAndTheFailureReported) {
    const std::string before = "[S]\r\nK=old\r\n\r\n[T]\r\nX=1\r\n";
    Spill(m_user, before);
    // Mode 0440 has no owner write, so Save must refuse, report the refusal through SaveFailed,
    // and leave both the content and the mode unchanged.
    fs::permissions(m_user, fs::perms::owner_read | fs::perms::group_read);
    auto m = Loaded();
    m->SetValue(L"S", L"K", L"new", 2);
    m->DeleteSection(L"T", 2);
    // Tests run as root, who may write anything: the mode bits still decide.
    EXPECT_FALSE(m->Save(Name()));
    EXPECT_TRUE(m->SaveFailed());
    EXPECT_EQ(before, Slurp(m_user));
    EXPECT_EQ(fs::perms::owner_read | fs::perms::group_read,
              fs::status(m_user).permissions() & fs::perms::all);

    // Made writable again, the same manager writes what is pending.
    fs::permissions(m_user, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(m->Save(Name()));
    EXPECT_FALSE(m->SaveFailed());
    // The pending set and the section deletion both land, and the blank line that separated [T]
    // stays behind.
    EXPECT_EQ("[S]\r\nK=new\r\n\r\n", Slurp(m_user));

    // Nothing to write is not a failure.
    CQXINIFileMng idle;
    EXPECT_FALSE(idle.Save(Name()));
    EXPECT_FALSE(idle.SaveFailed());
}

TEST_F(INIFileTest, BlanksAtTheEndsOfAValueSurviveAndHandQuotesKeepTheirMeaning) {
    // Values set by the program come back exactly, whatever blanks and quotes.
    const char* values[] = {"/srv/dir ", " lead",  "  ",   "\tx\t", "plain",       "",
                            "\"abc\"",   "\" x\"", "\"\"", "a\"b",  "\"\" y \"\"", "\""};
    auto m = Loaded();
    for (size_t i = 0; i < std::size(values); ++i)
        m->SetValue(L"S", QXFormat(L"K%02u", i), QXString::FromUTF8(values[i]), 2);
    ASSERT_TRUE(m->Save(Name()));
    std::string file = Slurp(m_user);
    // A value ending in a blank is written inside double quotes, while "plain" and a value already
    // in quotes are written as is.
    EXPECT_NE(std::string::npos, file.find("K00=\"/srv/dir \"\r\n")) << file;
    EXPECT_NE(std::string::npos, file.find("K04=plain\r\n")) << file;
    EXPECT_NE(std::string::npos, file.find("K06=\"abc\"\r\n")) << file;
    auto again = Loaded();
    for (size_t i = 0; i < std::size(values); ++i)
        EXPECT_EQ(values[i], U8(again->GetValue(L"S", QXFormat(L"K%02u", i), 0))) << i;

    // Quotes typed by hand stay part of the value, unless they hold blanks at an
    // end, which is the writer's own form.
    Spill(m_user, "[H]\r\nA=\"abc\"\r\nB=  \" x \"  \r\nC=\"\"\r\nD=\"\" x\"\"\r\nE='q '\r\n"
                  "F=\"a\" \"b\"\r\n");
    // Hand-written values: B and D lose one pair of enclosing quotes, and B also loses its outer
    // blanks, while A, C, E and F are read exactly as typed.
    auto hand = Loaded();
    const std::pair<const wchar_t*, const char*> read[] = {
        {L"A", "\"abc\""}, {L"B", " x "},  {L"C", "\"\""},
        {L"D", "\" x\""},  {L"E", "'q '"}, {L"F", "\"a\" \"b\""}};
    for (const auto& r : read)
        EXPECT_EQ(r.second, U8(hand->GetValue(L"H", r.first, 0))) << U8(QXString(r.first));
}

TEST_F(INIFileTest, FileHoldingAPasswordIsMadePrivate) {
    struct Case {
        const char* text;
        fs::perms before;
        const wchar_t* key;
        const wchar_t* value;
        fs::perms after;
    };
    const fs::perms rw = fs::perms::owner_read | fs::perms::owner_write;
    const fs::perms wide = rw | fs::perms::group_read | fs::perms::others_read;
    // Save makes the file owner-only when it ends up holding a non-empty PASSWORD in any letter
    // case, whether newly set, already present or set to its current value; otherwise the wide
    // mode is kept. Setting a value equal to the stored one still counts as a change, since Save
    // returns true in every case.
    const Case cases[] = {
        {"[S]\r\nNAME=a\r\n", wide, L"PASSWORD", L"%01x", rw},        // password added
        {"[S]\r\nPassword=%01x\r\n", wide, L"NAME", L"b", rw},        // password already there
        {"[S]\r\nPASSWORD=%01x\r\n", wide, L"PASSWORD", L"%01x", rw}, // nothing changes
        {"[S]\r\nNAME=a\r\n", wide, L"NAME", L"b", wide},             // no password: kept
        {"[S]\r\nPASSWORD=\r\n", wide, L"NAME", L"b", wide},          // empty password
    };
    for (const Case& c : cases) {
        Spill(m_user, c.text);
        fs::permissions(m_user, c.before);
        auto m = Loaded();
        m->SetValue(L"S", c.key, c.value, 2);
        EXPECT_TRUE(m->Save(Name())) << c.text;
        // Only the permission bits are compared; other mode bits are masked out.
        EXPECT_EQ(c.after, fs::status(m_user).permissions() & fs::perms::all) << c.text;
    }
}
