/*
 * Decides where a session's saved password is read from and written to: either the scrambled
 * PASSWORD field through CQXSessionStore, or the desktop keyring through QXSecretStore. Fetch
 * prefers the scrambled field and asks the keyring only when that field is empty. Keep tries the
 * keyring first and falls back to the field, showing the obscured notice once. The notice's shown
 * flag lives in env.ini under SECRETS, read by NoticeShown and set by MarkNoticeShown.
 */
#include "QXSavedPassword.h"

#include "QXINIFile.h"
#include "QXLogMng.h"
#include "QXPwdScramble.h"
#include "QXSecretStore.h"
#include "QXSessionStore.h"

namespace QXSavedPassword {

const wchar_t* const kObscuredNotice =
    L"No desktop keyring (Secret Service) is available, so the saved password is kept in "
    L"session.ini. There it is only obscured, not encrypted: anyone who can read that file "
    L"can recover it.\nUncheck \"Save\" to type the password at each login instead.";

namespace {
const wchar_t* const kSection = L"SECRETS";
const wchar_t* const kNoticeKey = L"OBSCUREDNOTICE";

QXString ScrambleKey(const QXString& sessionKey) {
    return QXPwdScramble::MakeScrambleKey(sessionKey);
}
} // namespace

void Fetch(const SessionInfo& info, QObject* receiver,
           std::function<void(bool found, const QXString& plain)> done) {
    // With Save off, done runs at once with nothing found, and the keyring is not asked.
    if (!info.m_bSavePasswd) {
        done(false, QXString(L""));
        return;
    }
    if (!info.m_strPassword.IsEmpty()) {
        QXString plain =
            QXPwdScramble::Decrypt(ScrambleKey(info.m_strSessionKey), info.m_strPassword);
        // A decrypt that yields empty text counts as not found.
        done(!plain.IsEmpty(), plain);
        return;
    }
    // The receiver ties the callback to its lifetime: the store skips done when the receiver has
    // been destroyed by the time of the answer.
    QXSecretStore::Instance()->Read(info.m_strSessionKey, QXSecretStore::Password, receiver,
                                    [done](const QXSecretStore::Result& r) {
                                        // NotFound, Unavailable and an empty secret all report not
                                        // found with empty text.
                                        bool found =
                                            r.outcome == QXSecretStore::Done && !r.secret.IsEmpty();
                                        done(found, found ? r.secret : QXString(L""));
                                    });
}

void Keep(const QXString& sessionKey, const QXString& plain, Notice notice,
          std::function<void(bool inKeyring)> done) {
    // There is no receiver, so the callback runs whenever the keyring answers. The lambda holds
    // copies of the key, password and callbacks.
    QXSecretStore::Instance()->Write(
        sessionKey, QXSecretStore::Password, plain, nullptr,
        [sessionKey, plain, notice, done](const QXSecretStore::Result& r) {
            bool inKeyring = r.outcome == QXSecretStore::Done;
            if (inKeyring) {
                // Clearing the field once the password is in the keyring is what moves an older
                // scrambled password out of session.ini. The check avoids a write when the field
                // is already empty.
                if (!CQXSessionStore::StoredPassword(sessionKey).IsEmpty())
                    CQXSessionStore::SavePasswordField(sessionKey, L"");
            } else if (CQXSessionStore::IsPasswordSaved(sessionKey)) {
                QXString stored;
                // The field is rewritten only when the scrambled text differs from what is stored,
                // so keeping the same password again writes nothing.
                if (QXPwdScramble::Encrypt(ScrambleKey(sessionKey), plain, stored) &&
                    stored != CQXSessionStore::StoredPassword(sessionKey))
                    CQXSessionStore::SavePasswordField(sessionKey, stored);
                // Without a notice to give it, it is left for the next keep.
                if (notice && !NoticeShown()) {
                    MarkNoticeShown();
                    notice(kObscuredNotice);
                }
            }
            if (done)
                done(inKeyring);
        });
}

void Forget(const QXString& sessionKey) {
    if (!CQXSessionStore::StoredPassword(sessionKey).IsEmpty())
        CQXSessionStore::SavePasswordField(sessionKey, L"");
    // The keyring removal is not awaited: there is no receiver and no callback.
    QXSecretStore::Instance()->Remove(sessionKey, QXSecretStore::Password, nullptr, {});
}

// Only the keyring is touched here; PASSWORD in session.ini is left as it is.
void ForgetAll(const QXString& sessionKey) {
    QXSecretStore* store = QXSecretStore::Instance();
    store->Remove(sessionKey, QXSecretStore::Password, nullptr, {});
    store->Remove(sessionKey, QXSecretStore::Passphrase, nullptr, {});
}

bool NoticeShown() {
    return CEnvMng::GetInstance()->GetBool(CEnvMng::ENV_INI, kSection, kNoticeKey);
}

void MarkNoticeShown() {
    CEnvMng* env = CEnvMng::GetInstance();
    env->SetBool(CEnvMng::ENV_INI, kSection, kNoticeKey, true);
    if (CQXINIFileMng* mng = env->GetManager(CEnvMng::ENV_INI))
        if (!mng->Save(CEnvMng::FileName(CEnvMng::ENV_INI)) && mng->SaveFailed())
            QXLogDebug(L"%s not saved", CEnvMng::FileName(CEnvMng::ENV_INI));
}

} // namespace QXSavedPassword
