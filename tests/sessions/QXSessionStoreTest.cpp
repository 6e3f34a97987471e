// The session store against real INI files in a temporary program folder.
#include "QXAppTestEnv.h"
#include "QXINIFile.h"
#include "QXSessionStore.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

using Command = std::pair<std::wstring, std::wstring>;

// The program-side env.ini that gives the default frame. The frame test's fallback rectangle uses
// these four numbers as left, top, right and bottom.
const char kConfigEnv[] = "[SESSION_FRAME]\r\n"
                          "default_startx=40\r\n"
                          "default_starty=30\r\n"
                          "default_width=1040\r\n"
                          "default_height=730\r\n";

// Each test starts and ends with a reset configuration, so sessions and groups never leak from one
// test into the next.
class SessionStoreTest : public ::testing::Test {
protected:
    void SetUp() override { qxtest::ResetConfiguration(); }
    void TearDown() override { qxtest::ResetConfiguration(); }

    // Builds a store whose list callback records each command and value pair in call order and
    // returns an empty string. Tests compare the recorded sequence as a whole.
    CQXSessionStore MakeStore() {
        return CQXSessionStore([this](const QXString& cmd, const QXString& value) {
            commands.emplace_back(cmd.Std(), value.Std());
            return QXString(L"");
        });
    }
    // A minimal session record with a fixed host and user. Callers choose the key, name and group.
    static SessionInfo MakeInfo(const wchar_t* key, const wchar_t* name, const wchar_t* group) {
        SessionInfo info;
        info.m_strSessionKey = key;
        info.m_strName = name;
        info.m_strGroup = group;
        info.m_strHostName = L"127.0.0.1";
        info.m_strUserID = L"alice";
        return info;
    }
    // Saves everything and reads the files again, as a restart would.
    static CEnvMng* Reload() {
        // After this, earlier CEnvMng pointers refer to a deleted instance. Only the returned one
        // is valid.
        CEnvMng::DeleteInstance();
        return CEnvMng::GetInstance();
    }
    static QXString Value(int id, const wchar_t* section, const wchar_t* key) {
        return CEnvMng::GetInstance()->GetValue(id, section, key);
    }

    // Filled by the callback from MakeStore, in the order the store sends its list commands.
    std::vector<Command> commands;
};

TEST_F(SessionStoreTest, SavedSessionReadsBackAfterRestart) {
    SessionInfo info = MakeInfo(L"sfw_AAAAAAAAAAAAAAAA", L"Build box", L"Servers");
    info.m_nPort = 2222;
    info.m_bSaveUserID = false;
    info.m_bSavePasswd = true;
    // The store keeps the password exactly as given and does not scramble it, so the same text
    // must read back.
    info.m_strPassword = L"%00abc";
    info.m_strLastRemotePath = L"/srv/data";
    info.m_strLastLocalPath = L"/home/alice";
    info.m_strLogPath = L"/tmp/log.txt";
    info.m_nMLRColPos = 512;
    // SaveSession writes the file at once. The checks below read the disk before any reload.
    CQXSessionStore::SaveSession(info, info.m_strSessionKey);

    // Written to disk by SaveSession itself, not only at the launcher's close.
    std::string file = qxtest::ReadFile(qxtest::UserFile("session.ini"));
    // The key is registered under [LIST] as an empty-valued entry and also gets its own section.
    EXPECT_NE(file.find("[LIST]"), std::string::npos);
    EXPECT_NE(file.find("sfw_AAAAAAAAAAAAAAAA="), std::string::npos);
    // Booleans are written as 1 and 0.
    EXPECT_NE(file.find("USESAVEPASSWD=1"), std::string::npos);
    EXPECT_NE(file.find("USESAVEID=0"), std::string::npos);

    Reload();
    QXString framePos = L"unset";
    // LoadSession returns a heap object that the caller deletes. With no saved frame position it
    // sets framePos to an empty string, overwriting "unset".
    SessionInfo* loaded = CQXSessionStore::LoadSession(L"sfw_AAAAAAAAAAAAAAAA", &framePos);
    EXPECT_EQ(loaded->m_strSessionKey, L"sfw_AAAAAAAAAAAAAAAA");
    EXPECT_EQ(loaded->m_strName, L"Build box");
    EXPECT_EQ(loaded->m_strGroup, L"Servers");
    EXPECT_EQ(loaded->m_strHostName, L"127.0.0.1");
    EXPECT_EQ(loaded->m_nPort, 2222);
    EXPECT_FALSE(loaded->m_bSaveUserID);
    EXPECT_TRUE(loaded->m_bSavePasswd);
    EXPECT_EQ(loaded->m_strUserID, L"alice");
    EXPECT_EQ(loaded->m_strPassword, L"%00abc");
    EXPECT_EQ(loaded->m_strLastRemotePath, L"/srv/data");
    EXPECT_EQ(loaded->m_strLastLocalPath, L"/home/alice");
    EXPECT_EQ(loaded->m_strLogPath, L"/tmp/log.txt");
    EXPECT_EQ(loaded->m_nMLRColPos, 512);
    EXPECT_EQ(framePos, L"");
    delete loaded;
}

TEST_F(SessionStoreTest, HandWrittenSessionWithoutPortOpensWithPortZero) {
    qxtest::WriteFile(qxtest::UserFile("session.ini"),
                      "[LIST]\nsfw_handwritten00000=\n[sfw_handwritten00000]\nNAME=old\n"
                      "HOSTNAME=nas\n");
    Reload();
    SessionInfo* info = CQXSessionStore::LoadSession(L"sfw_handwritten00000");
    // Keys missing from the section read as zero, false or empty.
    EXPECT_EQ(info->m_nPort, 0);
    EXPECT_FALSE(info->m_bSaveUserID);
    EXPECT_EQ(info->m_strUserID, L"");
    EXPECT_EQ(info->m_strLastRemotePath, L"");
    EXPECT_EQ(info->m_nMLRColPos, 0);
    delete info;
}

TEST_F(SessionStoreTest, LoginMethodAndKeyFileAreStoredOnlyOnceUsed) {
    const wchar_t* const key = L"sfw_old0000000000000";
    // An old session knows neither key: it reads as the password method and saving it
    // adds nothing.
    qxtest::WriteFile(qxtest::UserFile("session.ini"),
                      "[LIST]\nsfw_old0000000000000=\n[sfw_old0000000000000]\nNAME=old\n"
                      "HOSTNAME=nas\n");
    // Saves the method and key file into the stored session, then reads it back after
    // a restart.
    auto storeAndReload = [key](const wchar_t* method, const wchar_t* keyFile) {
        // Reload first so the load sees the file as it is on disk. The second reload makes the
        // returned values come from disk too.
        Reload();
        std::unique_ptr<SessionInfo> info(CQXSessionStore::LoadSession(key));
        info->m_strAuthMethod = method;
        info->m_strKeyFile = keyFile;
        CQXSessionStore::SaveSession(*info, key);
        Reload();
        return std::unique_ptr<SessionInfo>(CQXSessionStore::LoadSession(key));
    };
    std::unique_ptr<SessionInfo> old = storeAndReload(L"", L"");
    EXPECT_EQ(old->m_strAuthMethod, L"");
    std::string file = qxtest::ReadFile(qxtest::UserFile("session.ini"));
    // An empty method and key file add no AUTHMETHOD or KEYFILE line to the file.
    EXPECT_EQ(file.find("AUTHMETHOD"), std::string::npos) << file;
    EXPECT_EQ(file.find("KEYFILE"), std::string::npos) << file;

    std::unique_ptr<SessionInfo> keyed = storeAndReload(L"keyfile", L"/home/a/.ssh/id_ed25519");
    EXPECT_EQ(keyed->m_strAuthMethod, L"keyfile");
    EXPECT_EQ(keyed->m_strKeyFile, L"/home/a/.ssh/id_ed25519");
    // Cleared again, the keys stay with empty values rather than old ones.
    std::unique_ptr<SessionInfo> cleared = storeAndReload(L"", L"");
    EXPECT_EQ(cleared->m_strAuthMethod, L"");
    EXPECT_EQ(cleared->m_strKeyFile, L"");
}

TEST_F(SessionStoreTest, SecondSessionOfAGroupKeepsOneGroupEntry) {
    CQXSessionStore store = MakeStore();
    SessionInfo a = MakeInfo(L"sfw_A000000000000000", L"one", L"Servers");
    SessionInfo b = MakeInfo(L"sfw_B000000000000000", L"two", L"Servers");
    store.AddNewSession(a);
    store.AddNewSession(b);

    // additem carries key`name`group and select carries group`index. The second session of Servers
    // is index 1.
    std::vector<Command> expected = {
        {L"additem", L"sfw_A000000000000000`one`Servers"},
        {L"select", L"Servers`0"},
        {L"additem", L"sfw_B000000000000000`two`Servers"},
        {L"select", L"Servers`1"},
    };
    EXPECT_EQ(commands, expected);
    Reload();
    // The group is registered once: CNT is 1 and entry 0001 names it.
    EXPECT_EQ(CEnvMng::GetInstance()->GetInt(CEnvMng::ENV_INI, L"GROUPLIST", L"CNT"), 1);
    EXPECT_EQ(Value(CEnvMng::ENV_INI, L"GROUPLIST", L"0001"), L"Servers");
    // The last used session records the select of the last add.
    EXPECT_EQ(Value(CEnvMng::SESSION_INI, L"ETC", L"LASTUSEDSESSION"), L"Servers`1");
}

TEST_F(SessionStoreTest, GroupNoneIsListedAsDefaultAndNeverRegistered) {
    CQXSessionStore store = MakeStore();
    SessionInfo a = MakeInfo(L"sfw_A000000000000000", L"one", L"None");
    SessionInfo b = MakeInfo(L"sfw_B000000000000000", L"two", L"Lab");
    store.AddNewSession(a);
    store.AddNewSession(b);
    // In list commands the group None is shown as "Default".
    EXPECT_EQ(commands[0], Command(L"additem", L"sfw_A000000000000000`one`Default"));
    EXPECT_EQ(commands[1], Command(L"select", L"Default`0"));
    // B is first in Lab, so its index is 0. An unknown group also yields 0.
    EXPECT_EQ(store.IndexInGroup(L"Lab", L"sfw_B000000000000000"), 0);
    EXPECT_EQ(store.IndexInGroup(L"Nowhere", L"sfw_B000000000000000"), 0);
    Reload();
    // None never enters GROUPLIST, so only Lab is counted.
    EXPECT_EQ(CEnvMng::GetInstance()->GetInt(CEnvMng::ENV_INI, L"GROUPLIST", L"CNT"), 1);
    EXPECT_EQ(Value(CEnvMng::ENV_INI, L"GROUPLIST", L"0001"), L"Lab");
    // The session's own section keeps the stored name "None".
    EXPECT_EQ(Value(CEnvMng::SESSION_INI, L"sfw_A000000000000000", L"GROUP"), L"None");
}

TEST_F(SessionStoreTest, DeletingTheLastSessionOfAGroupKeepsTheGroup) {
    CQXSessionStore store = MakeStore();
    SessionInfo a = MakeInfo(L"sfw_A000000000000000", L"one", L"Servers");
    SessionInfo b = MakeInfo(L"sfw_B000000000000000", L"two", L"None");
    store.AddNewSession(a);
    store.AddNewSession(b);
    commands.clear();

    // delitem carries key`group, followed by a select with an empty value.
    store.DeleteSession(a, a.m_strSessionKey);
    std::vector<Command> expected = {{L"delitem", L"sfw_A000000000000000`Servers"},
                                     {L"select", L""}};
    EXPECT_EQ(commands, expected);
    // The group stays in the map, with a count of zero.
    EXPECT_EQ(store.GetGroupMap().at(L"Servers").GetCount(), 0u);

    std::string file = qxtest::ReadFile(qxtest::UserFile("session.ini"));
    // The deleted session is gone from the file entirely, both its LIST entry and its section.
    EXPECT_EQ(file.find("sfw_A000000000000000"), std::string::npos) << file;
    EXPECT_NE(file.find("sfw_B000000000000000"), std::string::npos);

    Reload();
    QXStringArray keys = CEnvMng::GetInstance()->GetKeys(CEnvMng::SESSION_INI, L"LIST");
    ASSERT_EQ(keys.GetCount(), 1u);
    EXPECT_EQ(keys[0], L"sfw_B000000000000000");
    EXPECT_EQ(Value(CEnvMng::ENV_INI, L"GROUPLIST", L"0001"), L"Servers");
    // The last used session is an index and stays as it was.
    EXPECT_EQ(Value(CEnvMng::SESSION_INI, L"ETC", L"LASTUSEDSESSION"), L"Default`0");
    // Deleting the group's last session does not unregister the group.
    QXStringArray groups = CQXSessionStore::LoadGroupList();
    ASSERT_EQ(groups.GetCount(), 1u);
    EXPECT_EQ(groups[0], L"Servers");
}

TEST_F(SessionStoreTest, SessionListIsBuiltInKeyOrderAndSelectsTheLastUsed) {
    // The keys are listed as C, A, B, but the additem calls below come in key order A, B, C.
    qxtest::WriteFile(qxtest::UserFile("session.ini"), "[LIST]\nsfw_C=\nsfw_A=\nsfw_B=\n"
                                                       "[sfw_A]\nNAME=alpha\nGROUP=Web\n"
                                                       "[sfw_B]\nNAME=beta\nGROUP=None\n"
                                                       "[sfw_C]\nNAME=gamma\nGROUP=Web\n"
                                                       "[ETC]\nLASTUSEDSESSION=Web`1\n");
    Reload();
    CQXSessionStore store = MakeStore();
    store.LoadSessionList();
    // B's group None is shown as Default. The select value is LASTUSEDSESSION as stored.
    std::vector<Command> expected = {
        {L"additem", L"sfw_A`alpha`Web"},
        {L"additem", L"sfw_B`beta`Default"},
        {L"additem", L"sfw_C`gamma`Web"},
        {L"select", L"Web`1"},
    };
    EXPECT_EQ(commands, expected);
    // C follows A in Web, so its index is 1.
    EXPECT_EQ(store.IndexInGroup(L"Web", L"sfw_C"), 1);
    EXPECT_EQ(store.IndexInGroup(L"None", L"sfw_B"), 0);
}

TEST_F(SessionStoreTest, ChangingTheGroupMovesTheItemAndRegistersTheGroup) {
    CQXSessionStore store = MakeStore();
    SessionInfo a = MakeInfo(L"sfw_A000000000000000", L"one", L"None");
    SessionInfo b = MakeInfo(L"sfw_B000000000000000", L"two", L"Web");
    store.AddNewSession(a);
    store.AddNewSession(b);
    commands.clear();

    a.m_strGroup = L"Web";
    a.m_strName = L"one renamed";
    // The second argument is the old group. delitem uses its display name, Default, and the item
    // is added again under the new name and group. Web`1 is selected because A now follows B in
    // Web.
    store.ApplyChange(a, L"None");
    std::vector<Command> expected = {
        {L"delitem", L"sfw_A000000000000000`Default"},
        {L"additem", L"sfw_A000000000000000`one renamed`Web"},
        {L"select", L"Web`1"},
    };
    EXPECT_EQ(commands, expected);
    Reload();
    EXPECT_EQ(Value(CEnvMng::SESSION_INI, L"sfw_A000000000000000", L"NAME"), L"one renamed");
    EXPECT_EQ(Value(CEnvMng::SESSION_INI, L"sfw_A000000000000000", L"GROUP"), L"Web");
    // Web was registered when B was added, so the count stays 1.
    EXPECT_EQ(CEnvMng::GetInstance()->GetInt(CEnvMng::ENV_INI, L"GROUPLIST", L"CNT"), 1);
    // A change does not move the last used session.
    EXPECT_EQ(Value(CEnvMng::SESSION_INI, L"ETC", L"LASTUSEDSESSION"), L"Web`0");
}

TEST_F(SessionStoreTest, FramePositionFallsBackToTheDefaultRectangle) {
    QXRect fallback{40, 30, 1040, 730};
    auto onScreen = [](const QXRect& r) { return r.left >= 0 && r.top >= 0 && r.right <= 1920; };
    struct Case {
        const wchar_t* saved;
        QXRect expected;
    } cases[] = {
        {L"100`120`900`700", {100, 120, 900, 700}},
        {L"100`120`900`700`extra", {100, 120, 900, 700}},
        {L"", fallback},
        {L"100`120`900", fallback},         // fewer than four numbers
        {L"100`abc`900`700", fallback},     // not a number
        {L"-3000`120`-2000`700", fallback}, // on a monitor that is gone
        {L"1500`120`2500`700", fallback},   // partly outside
        {L"900`700`100`120", fallback},     // turned inside out
    };
    for (const Case& c : cases) {
        // The saved text is read as left, top, right, bottom separated by backquotes. Any failure
        // yields the fallback. In the "900`700`100`120" case onScreen passes, so the inverted
        // rectangle is refused by a separate check.
        QXRect r = CQXSessionStore::SessionFrameRect(c.saved, onScreen);
        EXPECT_EQ(r.left, c.expected.left) << QXString(c.saved).ToUTF8();
        EXPECT_EQ(r.top, c.expected.top) << QXString(c.saved).ToUTF8();
        EXPECT_EQ(r.right, c.expected.right) << QXString(c.saved).ToUTF8();
        EXPECT_EQ(r.bottom, c.expected.bottom) << QXString(c.saved).ToUTF8();
    }
}

TEST_F(SessionStoreTest, WindowStateReachesTheDiskWithTheNextSave) {
    SessionInfo info = MakeInfo(L"sfw_A000000000000000", L"one", L"None");
    // SaveSession puts the session on disk before the window state is changed.
    CQXSessionStore::SaveSession(info, info.m_strSessionKey);
    info.m_strLastRemotePath = L"/var/www";
    info.m_strLastLocalPath = L"/home/alice/site";
    info.m_nMLRColPos = 600;
    // SaveWindowState changes only the in-memory configuration. Nothing reaches the file yet.
    CQXSessionStore::SaveWindowState(info, QXRect{10, 20, 810, 620});
    std::string before = qxtest::ReadFile(qxtest::UserFile("session.ini"));
    EXPECT_EQ(before.find("SAVEFRAMEPOS"), std::string::npos);

    CEnvMng::DeleteInstance(); // what closing the launcher does
    std::string after = qxtest::ReadFile(qxtest::UserFile("session.ini"));
    // The rectangle is written as left`top`right`bottom.
    EXPECT_NE(after.find("SAVEFRAMEPOS=10`20`810`620"), std::string::npos) << after;
    EXPECT_NE(after.find("LASTREMOTEPATH=/var/www"), std::string::npos);
    EXPECT_NE(after.find("MLRCOLPOS=600"), std::string::npos);
}

TEST_F(SessionStoreTest, NewSessionKeysHaveThePrefixAndDiffer) {
    QXString a = CQXSessionStore::MakeSessionKey();
    QXString b = CQXSessionStore::MakeSessionKey();
    // Keys are 20 characters long and begin with "sfw_".
    EXPECT_EQ(a.GetLength(), 20u);
    EXPECT_EQ(a.Left(4), L"sfw_");
    EXPECT_NE(a, b);
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // A program folder of our own, with just the defaults these tests rely on.
    std::filesystem::path prog =
        std::filesystem::temp_directory_path() / ("qxsftp-store-prog-" + std::to_string(getpid()));
    qxtest::SetUpProgramFolders(prog.string());
    // Written after SetUpProgramFolders, into its config folder, before any test reads the
    // configuration.
    qxtest::WriteFile(prog / "config" / "env.ini", kConfigEnv);
    int rc = RUN_ALL_TESTS();
    // Deleting the instance writes the configuration, so it must come before the folders are
    // removed.
    CEnvMng::DeleteInstance();
    qxtest::RemoveHome();
    std::error_code ec;
    // The error_code overload reports failure through ec instead of throwing during cleanup.
    std::filesystem::remove_all(prog, ec);
    return rc;
}

TEST_F(SessionStoreTest, ReadOnlySessionFileIsKeptAndTheCallerTold) {
    const std::string before = "[LIST]\r\nsfw_kept000000000000=\r\n";
    qxtest::WriteFile(qxtest::UserFile("session.ini"), before);
    // Only the owner may read the file, so writing it fails.
    std::filesystem::permissions(qxtest::UserFile("session.ini"),
                                 std::filesystem::perms::owner_read);
    Reload();
    CQXSessionStore store = MakeStore();
    SessionInfo info = MakeInfo(L"sfw_B000000000000000", L"new", L"None");
    // Both saving calls report the failed write with false, and the file keeps its bytes.
    EXPECT_FALSE(CQXSessionStore::SaveSession(info, info.m_strSessionKey));
    EXPECT_FALSE(store.AddNewSession(info));
    EXPECT_EQ(before, qxtest::ReadFile(qxtest::UserFile("session.ini")));
    // The session is still listed for this run: nothing the user typed is lost.
    EXPECT_EQ(Value(CEnvMng::SESSION_INI, L"sfw_B000000000000000", L"NAME"), L"new");

    std::filesystem::permissions(qxtest::UserFile("session.ini"),
                                 std::filesystem::perms::owner_read |
                                     std::filesystem::perms::owner_write);
    // Once write permission is back, RememberLastUsed writes the whole configuration, including
    // the session whose earlier save failed.
    EXPECT_TRUE(store.RememberLastUsed(info, info.m_strSessionKey));
    EXPECT_NE(qxtest::ReadFile(qxtest::UserFile("session.ini")).find("NAME=new"),
              std::string::npos);
}

// GROUPLIST's count is only trusted as far as the file holds names: a huge or
// wrong CNT neither hangs the group list nor overflows when a group is added.
TEST_F(SessionStoreTest, GroupCountIsBoundedByTheNamesReallyThere) {
    struct Case {
        const char* text;
        std::vector<std::wstring> groups; // LoadGroupList
        const wchar_t* newKey;            // where a new group goes
        int newCount;
    };
    // Row 1: CNT is huge but only 0001 and 0002 exist, so the new group goes to 0003. Row 3: CNT 1
    // stops reading at 0001, and 0002 is overwritten. Row 5: unpadded "1", the longer "00002" and
    // the empty 0003 are not groups, so the new group follows CNT at 0004. Row 6: entry 12000
    // counts, and groups come in number order rather than name order.
    const Case cases[] = {
        {"CNT=2147483647\r\n0001=Lab\r\n0002=Prod\r\n", {L"Lab", L"Prod"}, L"0003", 3},
        {"CNT=3\r\n0003=C\r\n0001=A\r\n", {L"A", L"C"}, L"0004", 4},
        {"CNT=1\r\n0001=A\r\n0002=beyond\r\n", {L"A"}, L"0002", 2},
        {"CNT=-5\r\n0001=A\r\n", {}, L"0001", 1},
        {"CNT=5\r\n1=A\r\n00002=B\r\n0003=\r\n", {}, L"0004", 4},
        {"CNT=12000\r\n12000=Far\r\n0001=Near\r\n", {L"Near", L"Far"}, L"12001", 12001},
    };
    for (const Case& c : cases) {
        // Each case starts from a reset configuration, so groups from the previous case are gone.
        qxtest::ResetConfiguration();
        qxtest::WriteFile(qxtest::UserFile("env.ini"), std::string("[GROUPLIST]\r\n") + c.text);
        Reload();
        std::vector<std::wstring> groups;
        for (const QXString& g : CQXSessionStore::LoadGroupList())
            groups.push_back(g.Std());
        EXPECT_EQ(c.groups, groups) << c.text;

        SessionInfo info = MakeInfo(L"sfw_N000000000000000", L"n", L"Fresh");
        // Registering a group not yet in the list succeeds and writes it under the next free
        // number.
        EXPECT_TRUE(CQXSessionStore::RegisterGroup(info)) << c.text;
        Reload();
        EXPECT_EQ(Value(CEnvMng::ENV_INI, L"GROUPLIST", c.newKey), L"Fresh") << c.text;
        EXPECT_EQ(CEnvMng::GetInstance()->GetInt(CEnvMng::ENV_INI, L"GROUPLIST", L"CNT"),
                  c.newCount)
            << c.text;
        // Known now: a second registration adds nothing.
        EXPECT_TRUE(CQXSessionStore::RegisterGroup(info));
        // No reload here, so the unchanged count is read from the in-memory configuration.
        EXPECT_EQ(CEnvMng::GetInstance()->GetInt(CEnvMng::ENV_INI, L"GROUPLIST", L"CNT"),
                  c.newCount);
    }
}
