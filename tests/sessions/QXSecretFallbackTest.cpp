// Saved passwords without a desktop keyring: the session bus is not there, so the
// password stays scrambled in session.ini and the user is told so once.
#include "QXSavedPassword.h"
#include "QXSecretTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <vector>

namespace {

class NoKeyringTest : public ::testing::Test {
protected:
    void SetUp() override { qxtest::ResetConfiguration(); }

    // Keeps the password and waits for the answer; returns whether the keyring took it.
    bool Keep(const QXString& key, const QXString& plain) {
        bool answered = false, inKeyring = true;
        QXSavedPassword::Keep(
            key, plain, [this](const QXString& text) { notices.push_back(text); },
            [&](bool k) {
                answered = true;
                inKeyring = k;
            });
        EXPECT_TRUE(QTest::qWaitFor([&]() { return answered; }, qxtest::kKeyringWaitMs));
        return inKeyring;
    }

    std::vector<QXString> notices;
};

TEST_F(NoKeyringTest, StoreAnswersUnavailableAtOnce) {
    QXSecretStore store;
    QElapsedTimer clock;
    clock.start();
    auto r = qxtest::Await([&](QXSecretStore::Callback cb) {
        store.Write(L"sfw_x", QXSecretStore::Password, L"secret", nullptr, cb);
    });
    EXPECT_EQ(r.outcome, QXSecretStore::Unavailable);
    EXPECT_FALSE(r.error.IsEmpty());
    EXPECT_LT(clock.elapsed(), 5000); // a missing bus is no time-out
    EXPECT_TRUE(store.IsUnavailable());
    EXPECT_FALSE(store.HasAnswered());
    auto read = qxtest::Await([&](QXSecretStore::Callback cb) {
        store.Read(L"sfw_x", QXSecretStore::Passphrase, nullptr, cb);
    });
    EXPECT_EQ(read.outcome, QXSecretStore::Unavailable);
}

TEST_F(NoKeyringTest, PasswordStaysScrambledAndTheNoticeComesOnce) {
    // As the launcher stores a new session while the keyring might still take it.
    const QXString first = qxtest::StoreSession(L"");
    EXPECT_FALSE(Keep(first, L"First-Pass"));
    EXPECT_EQ(qxtest::PasswordLine(first), qxtest::Scrambled(first, L"First-Pass").ToStdUTF8());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], QXString(QXSavedPassword::kObscuredNotice));

    // A password already scrambled in the file stays as it is, without a second notice.
    const QXString second = qxtest::StoreSession(L"Second-Pass");
    EXPECT_FALSE(Keep(second, L"Second-Pass"));
    EXPECT_EQ(qxtest::PasswordLine(second), qxtest::Scrambled(second, L"Second-Pass").ToStdUTF8());
    EXPECT_EQ(notices.size(), 1u);

    // Remembered in env.ini: not shown again after a restart either.
    CEnvMng::DeleteInstance();
    EXPECT_TRUE(QXSavedPassword::NoticeShown());
    const QXString third = qxtest::StoreSession(L"");
    EXPECT_FALSE(Keep(third, L"Third-Pass"));
    EXPECT_EQ(notices.size(), 1u);

    // The record reads it back from the field.
    std::unique_ptr<SessionInfo> info(CQXSessionStore::LoadSession(third));
    bool found = false;
    QXString plain;
    QXSavedPassword::Fetch(*info, nullptr, [&](bool f, const QXString& p) {
        found = f;
        plain = p;
    });
    EXPECT_TRUE(found);
    EXPECT_EQ(plain, QXString(L"Third-Pass"));
}

TEST_F(NoKeyringTest, SaveTurnedOffMeanwhileWritesNothing) {
    const QXString key = qxtest::StoreSession(L"");
    CQXSessionStore::SetPasswordSaved(key, false);
    EXPECT_FALSE(Keep(key, L"Not-Kept"));
    EXPECT_EQ(qxtest::PasswordLine(key), "");
    // A deleted session gets no section back.
    EXPECT_FALSE(Keep(L"sfw_NotThereAnyMore", L"Not-Kept"));
    EXPECT_EQ(qxtest::PasswordLine(L"sfw_NotThereAnyMore"), "<none>");

    // Forget empties the field even when the keyring cannot be asked.
    const QXString saved = qxtest::StoreSession(L"Old-Pass");
    QXSavedPassword::Forget(saved);
    EXPECT_EQ(qxtest::PasswordLine(saved), "");
}

} // namespace

int main(int argc, char** argv) {
    qxtest::SetUpProgramFolders(QXSFTP_TEST_RUNTIME_DIR);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    CEnvMng::DeleteInstance();
    qxtest::RemoveHome();
    return rc;
}
