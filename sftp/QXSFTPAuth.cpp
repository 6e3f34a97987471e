/*
 * Runs the SSH user login for one libssh2 session. Login asks the server once per connection which
 * methods it offers, keeping the answer in the session. It then tries the chosen method, or for
 * Automatic the agent, the key file, keyboard-interactive and the password in turn. Passphrases
 * and prompts are asked through the Ask callback, and QXSFTPAuthAnswers carries their answers from
 * the window. What worked goes into QXSFTPAuthMemory: the method, password, passphrase, key file
 * and prompt rounds. Replay uses it to log a further connection in without asking. Failure reasons
 * pile up in m_why, while m_gone, m_cancelled and m_passwordRefused decide the status reported.
 */
#include "QXSFTPAuth.h"

#include "QXLogMng.h"
#include "QXPlatform.h"
#include "QXSFTPKeyFile.h"
#include "QXSFTPJson.h"
#include "QXSFTPSession.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// How often a wrong passphrase is asked for again before the login gives up.
constexpr int kPassphraseTries = 3;
// The session-settings command named in the messages that send the user there.
const char* const kChangeSession = "Change Session";

// Converts UTF-8 text from libssh2 or the options for logs and messages.
QXString U(const std::string& s) {
    return QXString::FromUTF8(s);
}

} // namespace

// ---- memory and answers ----

void QXSFTPAuthMemory::Clear() {
    // Overwrites the secrets with zero bytes in their own buffers before emptying them.
    password.assign(password.size(), '\0');
    passphrase.assign(passphrase.size(), '\0');
    password.clear();
    passphrase.clear();
    rounds.clear();
}

bool QXSFTPAuthAnswers::Ask(const std::function<void()>& send, const std::function<bool()>& stopped,
                            std::vector<std::string>& answers) {
    // After Abort, no question is sent, and the answers are left as they were.
    if (m_wait.Aborted())
        return false;
    Reply reply;
    // `reply` stays default, not ok and empty, when no answer came or the wait was aborted; true
    // only for an answer with ok set.
    bool got = m_wait.Ask(send, stopped, reply);
    answers = std::move(reply.answers);
    return got && reply.ok;
}

void QXSFTPAuthAnswers::Answer(bool ok, const std::vector<std::string>& answers) {
    // Comes from another thread; the wait drops an answer when no question is pending or one was
    // already given.
    m_wait.Answer(Reply{ok, answers});
}

void QXSFTPAuthAnswers::Abort() {
    m_wait.Abort();
}

// ---- method names ----

const wchar_t* QXSFTPAuth::MethodName(QXSFTPAuthMethod method) {
    // Any value not listed, Password included, is named "password".
    switch (method) {
    case QXSFTPAuthMethod::Automatic:
        return L"auto";
    case QXSFTPAuthMethod::KeyFile:
        return L"keyfile";
    case QXSFTPAuthMethod::Agent:
        return L"agent";
    case QXSFTPAuthMethod::KeyboardInteractive:
        return L"keyboard";
    default:
        return L"password";
    }
}

// The inverse of MethodName; an unknown or empty name gives Password.
QXSFTPAuthMethod QXSFTPAuth::MethodFromName(const QXString& name) {
    for (QXSFTPAuthMethod m : {QXSFTPAuthMethod::Automatic, QXSFTPAuthMethod::KeyFile,
                               QXSFTPAuthMethod::Agent, QXSFTPAuthMethod::KeyboardInteractive})
        if (name == MethodName(m))
            return m;
    return QXSFTPAuthMethod::Password;
}

// ---- the login ----

QXSFTPAuth::QXSFTPAuth(QXSFTPSession& session, Ask ask) : m_s(session), m_ask(std::move(ask)) {}

bool QXSFTPAuth::LinkGone(int rc) const {
    // A recorded link error on the session, or a socket or timeout code, means the connection is
    // lost rather than the login refused.
    return m_s.LinkError() != 0 || rc == LIBSSH2_ERROR_SOCKET_DISCONNECT ||
           rc == LIBSSH2_ERROR_SOCKET_SEND || rc == LIBSSH2_ERROR_SOCKET_RECV ||
           rc == LIBSSH2_ERROR_TIMEOUT;
}

void QXSFTPAuth::Fail(const QXString& why, int code) {
    // Reasons are joined by newlines; Fail("A") and then Fail("B") give "A\nB", and the code of
    // the last call is kept.
    m_why = m_why.IsEmpty() ? why : m_why + L"\n" + why;
    m_whyCode = code;
}

bool QXSFTPAuth::QueryOffer(const std::string& user, Offer& offer, Result& result) {
    // libssh2 1.10 loses the previous answer's memory when it is asked twice on one
    // connection (a login again after a refused password): asked once, then kept.
    if (!m_s.AuthOffer().empty()) {
        offer.text = m_s.AuthOffer();
        ReadOffer(offer);
        return true;
    }
    int error = 0;
    char* list = m_s.CallSSHHandle<char>(
        [&] {
            return libssh2_userauth_list(m_s.SSH(), user.data(),
                                         static_cast<unsigned>(user.size()));
        },
        error);
    if (!list) {
        // No list and no error: the server let the user in without any method.
        bool in =
            error == 0 && m_s.CallSSH([&] { return libssh2_userauth_authenticated(m_s.SSH()); });
        // When there is no list, false tells Login to try nothing: OK when the server already let
        // the user in, otherwise not connected.
        result.status = in ? QXSFTP_LOGIN_OK : QXSFTP_LOGIN_NOT_CONNECTED;
        return false;
    }
    offer.text = list;
    // Kept in the session so a later Login or Replay on the same connection reuses it.
    m_s.AuthOffer() = offer.text;
    ReadOffer(offer);
    QXLogDebug(L"Session[%s] the server offers: %s", m_s.GetSessionID(), U(offer.text));
    return true;
}

void QXSFTPAuth::ReadOffer(Offer& offer) {
    // Commas around the list match whole names only: "publickey,password" becomes
    // ",publickey,password,", which contains ",password," but not ",keyboard-interactive,".
    std::string all = "," + offer.text + ",";
    offer.publickey = all.find(",publickey,") != std::string::npos;
    offer.password = all.find(",password,") != std::string::npos;
    offer.keyboard = all.find(",keyboard-interactive,") != std::string::npos;
}

QXSFTPAuth::Step QXSFTPAuth::TryAgent(const std::string& user) {
    // Without the agent's socket variable, the step is Skipped.
    if (qxplat::GetEnv("SSH_AUTH_SOCK").empty()) {
        Fail(L"No SSH agent is running (SSH_AUTH_SOCK is not set).");
        return Step::Skipped;
    }
    int error = 0;
    LIBSSH2_AGENT* agent =
        m_s.CallSSHHandle<LIBSSH2_AGENT>([&] { return libssh2_agent_init(m_s.SSH()); }, error);
    if (!agent) {
        Fail(L"The SSH agent could not be used.");
        return Step::Failed;
    }
    Step result = Step::Failed;
    int rc = m_s.CallSSH([&] { return libssh2_agent_connect(agent); });
    if (rc != 0) {
        Fail(L"The SSH agent (SSH_AUTH_SOCK) does not answer.");
    } else if (m_s.CallSSH([&] { return libssh2_agent_list_identities(agent); }) != 0) {
        Fail(L"The SSH agent did not list its keys.");
    } else {
        struct libssh2_agent_publickey* id = nullptr;
        struct libssh2_agent_publickey* prev = nullptr;
        int tried = 0;
        // Each call returns the identity after `prev` and gives 0 while there is one; the loop
        // ends at the first accepted key or when the link is lost.
        while (result != Step::Done &&
               m_s.CallSSH([&] { return libssh2_agent_get_identity(agent, &id, prev); }) == 0) {
            ++tried;
            rc = m_s.CallSSH([&] { return libssh2_agent_userauth(agent, user.c_str(), id); });
            if (rc == 0) {
                QXLogDebug(L"Session[%s] logged in with the agent's key %s", m_s.GetSessionID(),
                           U(id->comment ? id->comment : ""));
                result = Step::Done;
            } else if (LinkGone(rc)) {
                m_gone = true;
                break;
            }
            prev = id;
        }
        // Refused only while the link is up; the message tells an empty agent from one whose keys
        // were all refused.
        if (result != Step::Done && !m_gone) {
            result = Step::Refused;
            Fail(tried == 0 ? QXString(L"The SSH agent holds no key.")
                            : QXString(L"The server accepted none of the SSH agent's keys."));
        }
    }
    // The agent is disconnected and freed on every path after init, success included.
    m_s.CallSSH([&] { return libssh2_agent_disconnect(agent); });
    m_s.CallSSH([&] {
        libssh2_agent_free(agent);
        return 0;
    });
    return result;
}

QXSFTPAuth::Step QXSFTPAuth::TryKeyFile(const std::string& user, const std::string& path,
                                        bool replay) {
    if (path.empty()) {
        Fail(QXFormat(L"No key file is set for this session: choose one in the session's "
                      L"settings (%s).",
                      U(kChangeSession)));
        return Step::Skipped;
    }
    bool readable = false;
    bool encrypted = QXSFTPKeyFile::IsEncrypted(path, readable);
    if (!readable) {
        Fail(QXFormat(L"The key file %s cannot be read or holds no private key.", U(path)));
        return Step::Failed;
    }
    // The passphrase from memory or the options is tried first; the loop gives at most
    // kPassphraseTries attempts.
    std::string pass = m_memory.passphrase;
    for (int attempt = 0; attempt < kPassphraseTries; ++attempt) {
        if (encrypted && pass.empty()) {
            // In replay, or without an Ask callback, an encrypted key with no passphrase fails
            // instead of asking.
            if (!m_ask || replay) {
                Fail(QXFormat(L"The key file %s needs its passphrase.", U(path)));
                return Step::Failed;
            }
            Json::Value doc(Json::objectValue);
            doc["keyfile"] = path;
            // The retry flag is true from the second ask on, so the dialog says the last
            // passphrase was wrong.
            doc["retry"] = attempt > 0;
            std::vector<std::string> answers;
            if (!m_ask(QXSFTP_CMD_PASSPHRASE, qxsftp::JsonCompact(doc), answers)) {
                // A cancelled or aborted question sets m_cancelled, and Login reports the login as
                // cancelled.
                m_cancelled = true;
                return Step::Failed;
            }
            pass = answers.empty() ? std::string() : answers[0];
            // An empty answer uses up one attempt and asks again.
            if (pass.empty())
                continue;
        }
        int rc = m_s.CallSSH([&] {
            return libssh2_userauth_publickey_fromfile_ex(m_s.SSH(), user.data(),
                                                          static_cast<unsigned>(user.size()),
                                                          nullptr, path.c_str(), pass.c_str());
        });
        if (rc == 0) {
            // Kept for Replay, which uses the same file and passphrase without asking.
            m_memory.passphrase = pass;
            m_memory.keyFile = path;
            return Step::Done;
        }
        if (LinkGone(rc)) {
            m_gone = true;
            return Step::Failed;
        }
        // A file error on an encrypted key is taken as a wrong passphrase and asked again; after
        // three wrong ones, the loop ends with the "wrong 3 times" message.
        if (rc == LIBSSH2_ERROR_FILE && encrypted && !replay) {
            QXLogDebug(L"Session[%s] the passphrase of %s was not right", m_s.GetSessionID(),
                       U(path));
            pass.clear();
            continue;
        }
        if (rc == LIBSSH2_ERROR_FILE) {
            Fail(QXFormat(L"The key file %s could not be used (%s).", U(path),
                          encrypted ? L"wrong passphrase" : L"not a key this program can read"));
            return Step::Failed;
        }
        // Any other code means the server refused the key; Refused lets Automatic go on to the
        // next method.
        Fail(QXFormat(L"The server did not accept the key %s.", U(path)));
        // libssh2 1.10 signs with RSA keys as "ssh-rsa" (SHA-1) only, which OpenSSH
        // 8.8 and later refuse unless told otherwise.
        if (QXSFTPKeyFile::IsRsa(path))
            Fail(L"This program signs with RSA keys using SHA-1 (ssh-rsa), which many servers "
                 L"(OpenSSH 8.8 and later) refuse: an ed25519 or ECDSA key works there.");
        return Step::Refused;
    }
    Fail(QXFormat(L"The passphrase of the key file %s was wrong %d times.", U(path),
                  kPassphraseTries));
    return Step::Failed;
}

void QXSFTPAuth::KbdCallback(const char* name, int nameLen, const char* instruction,
                             int instructionLen, int numPrompts,
                             const LIBSSH2_USERAUTH_KBDINT_PROMPT* prompts,
                             LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses, void** abstract) {
    // TryKeyboard stores the object in the session's abstract pointer; when it is null, every
    // prompt is answered with an empty string.
    auto* self = abstract ? static_cast<QXSFTPAuth*>(*abstract) : nullptr;
    std::vector<std::string> texts;
    std::vector<bool> echo;
    for (int i = 0; i < numPrompts; ++i) {
        texts.emplace_back(prompts[i].text ? std::string(prompts[i].text, prompts[i].length)
                                           : std::string());
        echo.push_back(prompts[i].echo != 0);
    }
    std::vector<std::string> answers;
    if (self)
        self->OnKbdQuestions(
            name ? std::string(name, static_cast<size_t>(nameLen)) : "",
            instruction ? std::string(instruction, static_cast<size_t>(instructionLen)) : "", texts,
            echo, answers);
    // libssh2 frees the answers with its allocator: the default one is malloc's.
    for (int i = 0; i < numPrompts; ++i) {
        const std::string& a =
            static_cast<size_t>(i) < answers.size() ? answers[static_cast<size_t>(i)] : "";
        responses[i].text = static_cast<char*>(std::malloc(a.size() + 1));
        responses[i].length = 0;
        if (responses[i].text) {
            std::memcpy(responses[i].text, a.data(), a.size());
            responses[i].text[a.size()] = '\0';
            responses[i].length = static_cast<unsigned>(a.size());
        }
    }
}

void QXSFTPAuth::OnKbdQuestions(const std::string& name, const std::string& instruction,
                                const std::vector<std::string>& prompts,
                                const std::vector<bool>& echo, std::vector<std::string>& answers) {
    // After a cancel, further rounds get no answers and so send empty responses.
    if (m_cancelled)
        return;
    if (m_replay) {
        // What was typed at the session's login answers the same questions only.
        const auto& rounds = m_recorded->rounds;
        // Replay answers a round only when its prompts equal the recorded ones, in the same order;
        // anything else cancels the login.
        if (m_replayRound < rounds.size() && rounds[m_replayRound].prompts == prompts) {
            answers = rounds[m_replayRound++].answers;
        } else {
            m_cancelled = true;
            Fail(L"The server asked other questions than at the session's login.");
        }
        return;
    }
    // Rounds with no prompts are recorded too, so a replay steps through the same number of
    // rounds.
    if (prompts.empty()) {
        m_memory.rounds.push_back({prompts, answers});
        return;
    }
    // The one hidden question of a password login (PAM's "Password:"): the password
    // the user gave, once.
    if (!m_passwordAnswered && !m_memory.password.empty() && prompts.size() == 1 && !echo[0]) {
        m_passwordAnswered = true;
        answers = {m_memory.password};
        m_memory.rounds.push_back({prompts, answers});
        return;
    }
    // With nobody to ask, the login is cancelled.
    if (!m_ask) {
        m_cancelled = true;
        return;
    }
    Json::Value doc(Json::objectValue);
    doc["name"] = name;
    doc["instruction"] = instruction;
    doc["password"] = false;
    Json::Value list(Json::arrayValue);
    for (size_t i = 0; i < prompts.size(); ++i) {
        Json::Value p(Json::objectValue);
        p["text"] = prompts[i];
        p["echo"] = static_cast<bool>(echo[i]);
        list.append(p);
    }
    doc["prompts"] = list;
    if (!m_ask(QXSFTP_CMD_AUTHPROMPT, qxsftp::JsonCompact(doc), answers)) {
        m_cancelled = true;
        answers.clear();
        return;
    }
    // Exactly one answer per prompt is kept: missing ones are empty and extra ones dropped.
    answers.resize(prompts.size());
    m_memory.rounds.push_back({prompts, answers});
}

QXSFTPAuth::Step QXSFTPAuth::TryKeyboard(const std::string& user) {
    // Only this attempt's rounds are recorded, and the replay index starts again at the first
    // round.
    m_memory.rounds.clear();
    m_replayRound = 0;
    // The callback finds this object through the session's abstract pointer; resetting it
    // afterwards keeps later callbacks from reaching the object.
    void** abstract = libssh2_session_abstract(m_s.SSH());
    *abstract = this;
    int rc = m_s.CallSSH([&] {
        return libssh2_userauth_keyboard_interactive_ex(
            m_s.SSH(), user.data(), static_cast<unsigned>(user.size()), &KbdCallback);
    });
    *abstract = nullptr;
    // A cancelled exchange never counts as a login, even when libssh2 returned 0.
    if (rc == 0 && !m_cancelled)
        return Step::Done;
    if (LinkGone(rc)) {
        m_gone = true;
        return Step::Failed;
    }
    // Cancelled gives Failed rather than Refused, so Login stops and reports the cancel.
    if (m_cancelled)
        return Step::Failed;
    Fail(L"The server did not accept the answers to its questions.");
    return Step::Refused;
}

QXSFTPAuth::Step QXSFTPAuth::TryPassword(const std::string& user, bool mayAsk) {
    std::string pass = m_memory.password;
    // Only the Automatic login may ask; an explicit Password method and Replay try the stored
    // password, even an empty one.
    if (pass.empty() && mayAsk && m_ask) {
        Json::Value doc(Json::objectValue);
        doc["name"] = "";
        doc["instruction"] = "";
        doc["password"] = true;
        Json::Value p(Json::objectValue);
        p["text"] = "Password:";
        p["echo"] = false;
        // Appending to the null "prompts" member turns it into an array, so the document has the
        // same shape as a server's prompts.
        doc["prompts"].append(p);
        std::vector<std::string> answers;
        if (!m_ask(QXSFTP_CMD_AUTHPROMPT, qxsftp::JsonCompact(doc), answers)) {
            m_cancelled = true;
            return Step::Failed;
        }
        pass = answers.empty() ? std::string() : answers[0];
        // The typed password is kept for Replay and for a later PAM "Password:" prompt.
        m_memory.password = pass;
    }
    int rc = m_s.CallSSH([&] {
        return libssh2_userauth_password_ex(m_s.SSH(), user.data(),
                                            static_cast<unsigned>(user.size()), pass.data(),
                                            static_cast<unsigned>(pass.size()), nullptr);
    });
    if (rc == 0)
        return Step::Done;
    if (LinkGone(rc)) {
        m_gone = true;
        return Step::Failed;
    }
    // The refusal makes Login report AUTH_FAILED instead of a method failure.
    m_passwordRefused = true;
    return Step::Refused;
}

QXSFTPAuth::Result QXSFTPAuth::Login(const std::string& user, const std::string& password,
                                     const QXSFTPAuthOptions& options, QXSFTPAuthMemory& memory) {
    // Seeds the working memory; the caller's `memory` is written only on success.
    m_memory.password = password;
    m_memory.passphrase = options.passphrase.ToStdUTF8();
    std::string keyFile = options.keyFile.ToStdUTF8();
    Result result;
    Offer offer;
    if (!QueryOffer(user, offer, result)) {
        if (result.status == QXSFTP_LOGIN_OK)
            memory = m_memory;
        return result;
    }
    using M = QXSFTPAuthMethod;
    std::vector<M> steps;
    switch (options.method) {
    case M::Automatic:
        steps = {M::Agent, M::KeyFile, M::KeyboardInteractive, M::Password};
        break;
    case M::Password:
        // A server that asks for the password through its own prompts (PAM).
        steps = {offer.password || !offer.keyboard ? M::Password : M::KeyboardInteractive};
        break;
    default:
        steps = {options.method};
        break;
    }
    bool automatic = options.method == M::Automatic;
    bool anyOffered = false;
    for (M step : steps) {
        // The agent and the key file both count as offered when the server offers publickey.
        bool offered = step == M::Password              ? offer.password
                       : step == M::KeyboardInteractive ? offer.keyboard
                                                        : offer.publickey;
        // Automatic skips what it has nothing for.
        if (automatic && step == M::KeyFile && keyFile.empty())
            continue;
        if (automatic && step == M::Agent && qxplat::GetEnv("SSH_AUTH_SOCK").empty())
            continue;
        // Methods not offered are skipped without a reason, so `anyOffered` stays false when
        // nothing could be tried.
        if (!offered)
            continue;
        anyOffered = true;
        Step done = step == M::Agent                 ? TryAgent(user)
                    : step == M::KeyFile             ? TryKeyFile(user, keyFile, false)
                    : step == M::KeyboardInteractive ? TryKeyboard(user)
                                                     : TryPassword(user, automatic);
        if (done == Step::Done) {
            QXLogDebug(L"Session[%s] logged in (%s)", m_s.GetSessionID(), MethodName(step));
            memory = m_memory;
            memory.used = step;
            memory.keyFile = keyFile;
            return result;
        }
        // A lost link ends the login at once; the remaining methods are not tried.
        if (m_gone || m_s.LinkError()) {
            result.status = QXSFTP_LOGIN_NOT_CONNECTED;
            return result;
        }
        if (m_cancelled) {
            result.status = QXSFTP_LOGIN_METHOD_FAILED;
            result.errCode = QXSFTP_ERR_CANCELED;
            result.message = L"The login was cancelled.";
            return result;
        }
    }
    // A refused password takes precedence over the other failures in the result.
    if (m_passwordRefused) {
        result.status = QXSFTP_LOGIN_AUTH_FAILED;
        return result;
    }
    result.status = QXSFTP_LOGIN_METHOD_FAILED;
    result.errCode = m_whyCode;
    // Nothing was tried: a server offering only "publickey" gets the key-login advice; any other
    // offer is named in the message.
    if (!anyOffered) {
        bool onlyKeys = offer.publickey && !offer.password && !offer.keyboard;
        if (onlyKeys)
            result.message = QXFormat(L"The server accepts only key login (publickey). Set a key "
                                      L"file or the SSH agent as the login method in the "
                                      L"session's settings (%s).",
                                      U(kChangeSession));
        else
            result.message = QXFormat(L"The server does not offer this login method (it offers: "
                                      L"%s). Choose another one in the session's settings (%s).",
                                      U(offer.text), U(kChangeSession));
        if (!m_why.IsEmpty())
            result.message += QXString(L"\n") + m_why;
        return result;
    }
    // Some method was tried: the collected reasons, or a general refusal when there are none.
    result.message = m_why.IsEmpty() ? QXString(L"The server refused the login.") : m_why;
    return result;
}

QXSFTPAuth::Result QXSFTPAuth::Replay(const std::string& user, const QXSFTPAuthMemory& memory) {
    // In replay nothing is asked: the key uses the remembered passphrase, and keyboard rounds must
    // match the recorded ones.
    m_replay = true;
    m_recorded = &memory;
    m_memory = memory;
    Result result;
    Offer offer;
    // When the server needs no method, the result comes back unchanged and the status is set by
    // QueryOffer.
    if (!QueryOffer(user, offer, result))
        return result;
    Step done = Step::Failed;
    switch (memory.used) {
    case QXSFTPAuthMethod::Agent:
        done = TryAgent(user);
        break;
    case QXSFTPAuthMethod::KeyFile:
        done = TryKeyFile(user, memory.keyFile, true);
        break;
    case QXSFTPAuthMethod::KeyboardInteractive:
        done = TryKeyboard(user);
        break;
    default:
        // Password, and any other recorded method, tries the remembered password without asking.
        done = TryPassword(user, false);
        break;
    }
    if (done == Step::Done)
        return result;
    if (m_gone || m_s.LinkError())
        result.status = QXSFTP_LOGIN_NOT_CONNECTED;
    else if (m_passwordRefused)
        result.status = QXSFTP_LOGIN_AUTH_FAILED;
    else
        result.status = QXSFTP_LOGIN_METHOD_FAILED;
    // Only the collected reasons are reported, which may be empty, for example after a refused
    // password.
    result.message = m_why;
    return result;
}
