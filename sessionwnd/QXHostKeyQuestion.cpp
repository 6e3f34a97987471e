/*
 * Answers the engine's host key event for a session. Raise reads the host, port, key type and
 * fingerprints from the event's document. For an unknown key, it asks a three-button choice
 * through the question queue and passes the mapped answer to QXSFTPClient::AnswerHostKey. For a
 * changed key, it warns; only when the old key is in the program's own known_hosts file does it
 * offer to forget the key and call connectAgain.
 */
#include "QXHostKeyQuestion.h"

#include "QXLogMng.h"
#include "QXSFTPClient.h"
#include "QXSFTPHostKeyGate.h"

#include <vector>

// The Choose handler maps these by index, so the order of the buttons vector decides which answer
// each button gives.
const wchar_t* const QXHostKeyQuestion::kTrust = L"Trust and remember";
const wchar_t* const QXHostKeyQuestion::kOnce = L"Connect once";
const wchar_t* const QXHostKeyQuestion::kCancel = L"Cancel";

namespace {

// A missing or non-string member gives an empty QXString, so the messages still format.
QXString Text(const rapidjson::Value& v, const char* key) {
    if (!v.HasMember(key) || !v[key].IsString())
        return QXString(L"");
    return QXString::FromUTF8(v[key].GetString(), v[key].GetStringLength());
}

// A missing or non-integer member gives 0; a port missing from the document shows as "host:0".
int Number(const rapidjson::Value& v, const char* key) {
    return v.HasMember(key) && v[key].IsInt() ? v[key].GetInt() : 0;
}

} // namespace

void QXHostKeyQuestion::Raise(QXQuestionQueue* questions, const QXString& sessionKey,
                              const QXEngineEvent& e, QXQuestionQueue::StillWanted wanted,
                              std::function<void()> connectAgain) {
    if (!e.parsed) {
        // Nothing to show: the connect is refused rather than left waiting.
        QXSFTPClient::GetInstance()->AnswerHostKey(sessionKey, QXSFTP_HOSTKEY_CANCEL);
        return;
    }
    const rapidjson::Document& d = *e.doc;
    QXString host = Text(d, "host");
    int port = Number(d, "port");
    // The default SSH port is left out of the text; for example, host "h" with port 2222 shows as
    // "h:2222".
    QXString where = port == 22 ? host : QXFormat(L"%s:%d", host, port);
    if (e.status == QXSFTP_HOSTKEY_UNKNOWN) {
        QXString text = QXFormat(L"The authenticity of host \"%s\" can't be established.\n"
                                 L"%s key fingerprint is:\n    %s\n\n"
                                 L"Do you trust this host?",
                                 where, Text(d, "keytype"), Text(d, "fingerprint"));
        std::vector<QXString> buttons = {kTrust, kOnce, kCancel};
        QXString key = sessionKey;
        // Choose falls back to its last button, Cancel, when there is no prompt to show, so the
        // connect is refused rather than left waiting.
        questions->Choose(
            text, buttons,
            [key](int index) {
                // Index 0 trusts and remembers, 1 connects once, and any other index cancels.
                QXSFTPHostKeyAnswer answer = index == 0   ? QXSFTP_HOSTKEY_TRUST_AND_REMEMBER
                                             : index == 1 ? QXSFTP_HOSTKEY_CONNECT_ONCE
                                                          : QXSFTP_HOSTKEY_CANCEL;
                QXLogDebug(L"Host key answer [%s]: %d", key, static_cast<int>(answer));
                QXSFTPClient::GetInstance()->AnswerHostKey(key, answer);
            },
            std::move(wanted));
        return;
    }
    // Only the unknown and changed statuses are handled; any other status returns without an
    // answer.
    if (e.status != QXSFTP_HOSTKEY_CHANGED)
        return;
    // For a changed key, no AnswerHostKey is sent; the warning itself states that the login was
    // already refused.
    QXString file = Text(d, "file");
    QXString warning = QXFormat(L"WARNING: the host key of \"%s\" has changed!\n"
                                L"Someone could be eavesdropping on you, or the server's key "
                                L"was replaced.\nThe login was refused.\n\n"
                                L"%s key fingerprint now:\n    %s\n"
                                L"Known fingerprint:\n    %s\n"
                                L"(%s, line %d)\n\n",
                                where, Text(d, "keytype"), Text(d, "fingerprint"),
                                Text(d, "oldfingerprint"), file, Number(d, "line"));
    // Only the program's own file is offered for editing; a key found in any other file gets just
    // the warning with its line.
    QXString own = QXString::FromUTF8(QXSFTPHostKeyGate::OwnFilePath());
    if (file != own) {
        questions->Tell(IQXPrompt::Warning,
                        warning + QXFormat(L"If you trust the new key, remove line %d of %s "
                                           L"and connect again.",
                                           Number(d, "line"), file),
                        std::move(wanted));
        return;
    }
    questions->Ask(
        warning + QXFormat(L"Remove the old key from %s and connect again?", own),
        [host, port, connectAgain](bool yes) {
            // On Yes, the old key for this host and port is forgotten before the new connect, so
            // the new connect meets an unknown host and asks again; on No, nothing happens.
            if (!yes)
                return;
            QXSFTPClient::ForgetHostKey(host, port);
            // connectAgain may be empty, and then the key is only removed.
            if (connectAgain)
                connectAgain();
        },
        std::move(wanted));
}
