#pragma once
// Shared by the keyring tests: a session stored in session.ini with a saved
// password, the written file read back, and a keyring answer waited for.
#include <QString>

#include "QXAppTestEnv.h"
#include "QXPwdScramble.h"
#include "QXSecretStore.h"
#include "QXSessionStore.h"

#include <QTest>

#include <memory>
#include <string>

namespace qxtest {

constexpr int kKeyringWaitMs = 20000;

// Starts a keyring operation and waits (running the event loop) for its answer.
template <class Start> QXSecretStore::Result Await(Start start, int ms = kKeyringWaitMs) {
    bool answered = false;
    QXSecretStore::Result result;
    start([&](const QXSecretStore::Result& r) {
        result = r;
        answered = true;
    });
    if (!QTest::qWaitFor([&]() { return answered; }, ms))
        result.error = L"no answer at all";
    return result;
}

inline QXString Scrambled(const QXString& key, const QXString& plain) {
    QXString stored;
    QXPwdScramble::Encrypt(QXPwdScramble::MakeScrambleKey(key), plain, stored);
    return stored;
}

// Stores a session; a non-empty `plain` goes scrambled into PASSWORD.
inline QXString StoreSession(const QXString& plain, bool save = true) {
    SessionInfo info;
    info.m_strSessionKey = CQXSessionStore::MakeSessionKey();
    info.m_strName = L"keyring";
    info.m_strHostName = L"127.0.0.1";
    info.m_bSavePasswd = save;
    info.m_strUserID = L"user";
    if (!plain.IsEmpty())
        info.m_strPassword = Scrambled(info.m_strSessionKey, plain);
    CQXSessionStore::SaveSession(info, info.m_strSessionKey);
    return info.m_strSessionKey;
}

// The PASSWORD line of a session's section as written in user/session.ini ("" when
// the value is empty; "<none>" without the line).
inline std::string PasswordLine(const QXString& key) {
    std::string text = ReadFile(UserFile("session.ini"));
    std::string section = "[" + key.ToStdUTF8() + "]";
    size_t at = text.find(section);
    if (at == std::string::npos)
        return "<none>";
    size_t end = text.find("\n[", at + 1);
    std::string body = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    size_t line = body.find("\nPASSWORD=");
    if (line == std::string::npos)
        return "<none>";
    size_t start = line + 10;
    size_t stop = body.find_first_of("\r\n", start);
    return body.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
}

} // namespace qxtest
