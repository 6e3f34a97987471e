// The keyring against a real Secret Service: gnome-keyring-daemon on a private
// session bus, both started here (QXTestKeyring).
#include "QXSavedPassword.h"
#include "QXSecretTestSupport.h"
#include "QXTestKeyring.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

QXTestKeyring* g_keyring = nullptr;

std::string Lookup(const QXString& key, QXSecretStore::Kind kind, bool* found) {
    return g_keyring->Lookup("QXSFTP", QXSecretStore::EntryKey(key, kind).toStdString(), found);
}

class KeyringTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!g_keyring->IsRunning())
            GTEST_SKIP() << "no Secret Service could be started: " << g_keyring->Error();
        qxtest::ResetConfiguration();
        QXSecretStore::Instance()->Reset();
    }
    QXSecretStore::Result Write(QXSecretStore& store, const QXString& key, QXSecretStore::Kind kind,
                                const QXString& secret) {
        return qxtest::Await(
            [&](QXSecretStore::Callback cb) { store.Write(key, kind, secret, nullptr, cb); });
    }
    QXSecretStore::Result Read(QXSecretStore& store, const QXString& key,
                               QXSecretStore::Kind kind) {
        return qxtest::Await(
            [&](QXSecretStore::Callback cb) { store.Read(key, kind, nullptr, cb); });
    }
};

TEST_F(KeyringTest, EntriesAreKeptPerSessionAndKind) {
    QXSecretStore store;
    const QXString key = CQXSessionStore::MakeSessionKey();
    const QXString other = CQXSessionStore::MakeSessionKey();
    // What the scrambled field cannot carry, the keyring can.
    const QXString password = L"p\u00e4ss w\u00f6rd \u2713";
    ASSERT_EQ(Write(store, key, QXSecretStore::Password, password).outcome, QXSecretStore::Done);
    ASSERT_EQ(Write(store, key, QXSecretStore::Passphrase, L"phrase").outcome, QXSecretStore::Done);
    EXPECT_EQ(Read(store, key, QXSecretStore::Password).secret, password);
    EXPECT_EQ(Read(store, key, QXSecretStore::Passphrase).secret, QXString(L"phrase"));
    EXPECT_EQ(Read(store, other, QXSecretStore::Password).outcome, QXSecretStore::NotFound);

    // The Secret Service itself holds it, under the service and the session's key.
    bool found = false;
    EXPECT_EQ(Lookup(key, QXSecretStore::Password, &found), password.ToStdUTF8());
    EXPECT_TRUE(found);
    EXPECT_EQ(QXSecretStore::EntryKey(key, QXSecretStore::Password).toStdString(),
              key.ToStdUTF8() + "/password");

    ASSERT_EQ(Write(store, key, QXSecretStore::Password, L"second").outcome, QXSecretStore::Done);
    EXPECT_EQ(Read(store, key, QXSecretStore::Password).secret, QXString(L"second"));

    auto removed = qxtest::Await([&](QXSecretStore::Callback cb) {
        store.Remove(key, QXSecretStore::Password, nullptr, cb);
    });
    EXPECT_EQ(removed.outcome, QXSecretStore::Done);
    EXPECT_EQ(Read(store, key, QXSecretStore::Password).outcome, QXSecretStore::NotFound);
    Lookup(key, QXSecretStore::Password, &found);
    EXPECT_FALSE(found);
    // The passphrase is an entry of its own and stays.
    EXPECT_EQ(Read(store, key, QXSecretStore::Passphrase).secret, QXString(L"phrase"));
    // Removing what is not there is no failure.
    auto again = qxtest::Await([&](QXSecretStore::Callback cb) {
        store.Remove(key, QXSecretStore::Password, nullptr, cb);
    });
    EXPECT_EQ(again.outcome, QXSecretStore::Done);
    EXPECT_FALSE(store.IsUnavailable());

    // Closing waits for what is under way: the write is kept before Flush returns.
    bool written = false;
    store.Write(
        other, QXSecretStore::Password, L"at-exit", nullptr,
        [&](const QXSecretStore::Result& r) { written = r.outcome == QXSecretStore::Done; });
    EXPECT_TRUE(store.Flush(qxtest::kKeyringWaitMs));
    EXPECT_TRUE(written);
    EXPECT_EQ(Lookup(other, QXSecretStore::Password, &found), "at-exit");
}

TEST_F(KeyringTest, ScrambledPasswordMovesIntoTheKeyringAndLeavesTheFile) {
    const QXString plain = L"Moved-Password-1";
    const QXString key = qxtest::StoreSession(plain);
    const QXString scrambled = qxtest::Scrambled(key, plain);
    ASSERT_EQ(qxtest::PasswordLine(key), scrambled.ToStdUTF8());

    int notices = 0;
    bool answered = false, inKeyring = false;
    QXSavedPassword::Keep(
        key, plain, [&](const QXString&) { ++notices; },
        [&](bool k) {
            answered = true;
            inKeyring = k;
        });
    ASSERT_TRUE(QTest::qWaitFor([&]() { return answered; }, qxtest::kKeyringWaitMs));
    EXPECT_TRUE(inKeyring);
    EXPECT_EQ(notices, 0);

    // The file on disk: an empty PASSWORD, neither the scrambled nor the plain text.
    std::string file = qxtest::ReadFile(qxtest::UserFile("session.ini"));
    EXPECT_EQ(qxtest::PasswordLine(key), "");
    EXPECT_EQ(file.find(scrambled.ToStdUTF8()), std::string::npos);
    EXPECT_EQ(file.find(plain.ToStdUTF8()), std::string::npos);
    bool found = false;
    EXPECT_EQ(Lookup(key, QXSecretStore::Password, &found), plain.ToStdUTF8());

    // Read back the way a session window does, from the file's record.
    std::unique_ptr<SessionInfo> info(CQXSessionStore::LoadSession(key));
    QXString fetched;
    bool got = false;
    answered = false;
    QXSavedPassword::Fetch(*info, nullptr, [&](bool f, const QXString& p) {
        answered = true;
        got = f;
        fetched = p;
    });
    ASSERT_TRUE(QTest::qWaitFor([&]() { return answered; }, qxtest::kKeyringWaitMs));
    EXPECT_TRUE(got);
    EXPECT_EQ(fetched, plain);

    // "Save" off: the keyring's password is not used.
    info->m_bSavePasswd = false;
    answered = false;
    QXSavedPassword::Fetch(*info, nullptr, [&](bool f, const QXString&) {
        answered = true;
        got = f;
    });
    EXPECT_TRUE(answered);
    EXPECT_FALSE(got);

    // Forget: out of the keyring as well.
    QXSavedPassword::Forget(key);
    ASSERT_TRUE(QTest::qWaitFor(
        [&]() {
            Lookup(key, QXSecretStore::Password, &found);
            return !found;
        },
        qxtest::kKeyringWaitMs));
}

TEST_F(KeyringTest, StalledServiceTimesOutWithoutHoldingTheEventLoop) {
    QXSecretStore store;
    const QXString key = CQXSessionStore::MakeSessionKey();
    ASSERT_EQ(Write(store, key, QXSecretStore::Password, L"before").outcome, QXSecretStore::Done);

    ASSERT_TRUE(g_keyring->Pause());
    store.SetTimeout(500);
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&]() { ++ticks; });
    ticker.start(20);
    QElapsedTimer clock;
    clock.start();
    auto r = Read(store, key, QXSecretStore::Password);
    qint64 waited = clock.elapsed();
    EXPECT_EQ(r.outcome, QXSecretStore::Unavailable);
    EXPECT_GE(waited, 450);
    // The event loop ran all along: the window stays usable while the keyring is silent.
    EXPECT_GE(ticks, 5);
    EXPECT_TRUE(store.IsUnavailable());
    EXPECT_EQ(store.Pending(), 1);

    // Not waited for again this run: the next call answers at once, starting nothing.
    clock.restart();
    auto next = Read(store, key, QXSecretStore::Password);
    EXPECT_EQ(next.outcome, QXSecretStore::Unavailable);
    EXPECT_LT(clock.elapsed(), 400);
    EXPECT_EQ(store.Pending(), 1);

    // The service comes back: the job given up on ends, and the keyring works again.
    ASSERT_TRUE(g_keyring->Resume());
    ASSERT_TRUE(QTest::qWaitFor([&]() { return store.Pending() == 0; }, qxtest::kKeyringWaitMs));
    store.Reset();
    store.SetTimeout(QXSecretStore::kDefaultTimeoutMs);
    EXPECT_EQ(Read(store, key, QXSecretStore::Password).secret, QXString(L"before"));
}

} // namespace

int main(int argc, char** argv) {
    qxtest::SetUpProgramFolders(QXSFTP_TEST_RUNTIME_DIR);
    // Before anything talks to a session bus: this process's bus is the test's own.
    QXTestKeyring keyring;
    g_keyring = &keyring;
    keyring.Start();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    CEnvMng::DeleteInstance();
    qxtest::RemoveHome();
    keyring.Stop();
    return rc;
}
