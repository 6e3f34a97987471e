#pragma once
// QXSFTPAuth: the user authentication of one SSH connection, after its host key was
// accepted. It asks the server which methods it offers (libssh2_userauth_list) and
// tries, in this order and only what the server offers and the session's method
// allows: the SSH agent (SSH_AUTH_SOCK, each of its keys), the session's key file
// (OpenSSH or PEM format; an encrypted one without a known passphrase is asked
// for), keyboard-interactive (the server's prompts go to the window), the password.
//
// Questions to the user go through the Ask function, which sends the event (command
// 16 or 17) and waits for the window's answer on the login's worker; the window's
// thread never waits. Whatever was typed is kept in QXSFTPAuthMemory for the life of
// the session, so that its transfer connections log in the same way without asking
// (Replay): the method that worked, the password, the passphrase, the answers to the
// server's prompts. Nothing typed is ever written to a log.
//
// Runs on the worker that logs the connection in (the session's, or the one opening
// a transfer connection). One object per login.

#include "QXSFTPAnswerWait.h"
#include "QXSFTPDelegate.h"
#include "QXString.h"

#include <libssh2.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QXSFTPSession;

// How a session logs in. Password is what sessions without a stored method do.
enum class QXSFTPAuthMethod : uint8_t {
    Password = 0,
    Automatic = 1, // every method the server offers, in the order above
    KeyFile = 2,
    Agent = 3,
    KeyboardInteractive = 4,
};

struct QXSFTPAuthOptions {
    QXSFTPAuthMethod method = QXSFTPAuthMethod::Password;
    QXString keyFile = L"";    // private key file (OpenSSH or PEM format)
    QXString passphrase = L""; // a stored passphrase of the key file; "" asks when needed
};

// What a successful login used and the user typed, in memory only.
struct QXSFTPAuthMemory {
    struct Round {
        std::vector<std::string> prompts;
        std::vector<std::string> answers;
    };
    QXSFTPAuthMethod used = QXSFTPAuthMethod::Password; // never Automatic
    std::string keyFile;
    std::string password;
    std::string passphrase;
    std::vector<Round> rounds; // keyboard-interactive questions and their answers
    // Forgets the secrets.
    void Clear();
};

// The answer a login waits for: Ask on the login's worker, Answer and Abort on any
// other thread.
class QXSFTPAuthAnswers {
public:
    // Runs `send` (which reports the question) and waits until Answer, Abort or
    // `stopped`. False when cancelled, aborted or stopped.
    bool Ask(const std::function<void()>& send, const std::function<bool()>& stopped,
             std::vector<std::string>& answers);
    // The window's answer to the pending question; ignored when none is pending.
    void Answer(bool ok, const std::vector<std::string>& answers);
    // Ends the pending wait and every later one at once, as Cancel.
    void Abort();

private:
    struct Reply {
        bool ok = false;
        std::vector<std::string> answers;
    };
    QXSFTPAnswerWait<Reply> m_wait;
};

class QXSFTPAuth {
public:
    // Sends the question event `command` with its document and waits for the answer;
    // false when the user cancelled (or the session stops).
    using Ask = std::function<bool(uint8_t command, const std::string& json,
                                   std::vector<std::string>& answers)>;
    struct Result {
        uint8_t status = QXSFTP_LOGIN_OK; // a QXSFTPLoginStatus
        int errCode = 0;
        QXString message = L""; // with QXSFTP_LOGIN_METHOD_FAILED: what to do
    };

    // `ask` is null on a transfer connection: nothing may be asked there.
    QXSFTPAuth(QXSFTPSession& session, Ask ask);
    QXSFTPAuth(const QXSFTPAuth&) = delete;
    QXSFTPAuth& operator=(const QXSFTPAuth&) = delete;

    // Logs `user` in with the session's options; on success `memory` holds what
    // worked, for Replay.
    Result Login(const std::string& user, const std::string& password,
                 const QXSFTPAuthOptions& options, QXSFTPAuthMemory& memory);
    // Logs a further connection of the session in with what worked before, without
    // asking: a server question that differs from the recorded ones fails it.
    Result Replay(const std::string& user, const QXSFTPAuthMemory& memory);

    // The method's name in session files ("password", "auto", "keyfile", "agent",
    // "keyboard") and back; an unknown or empty name is Password.
    static const wchar_t* MethodName(QXSFTPAuthMethod method);
    static QXSFTPAuthMethod MethodFromName(const QXString& name);

private:
    enum class Step { Done, Failed, Refused, Skipped };
    struct Offer {
        bool publickey = false;
        bool password = false;
        bool keyboard = false;
        std::string text;
    };

    // The methods the server offers; false when the login is over already: `result`
    // then says in (the server needed none) or gone.
    bool QueryOffer(const std::string& user, Offer& offer, Result& result);
    // Sets the offer's flags from its text.
    static void ReadOffer(Offer& offer);
    Step TryAgent(const std::string& user);
    Step TryKeyFile(const std::string& user, const std::string& path, bool replay);
    Step TryKeyboard(const std::string& user);
    Step TryPassword(const std::string& user, bool mayAsk);
    // The libssh2 keyboard-interactive callback, through the session's abstract
    // pointer.
    static void KbdCallback(const char* name, int nameLen, const char* instruction,
                            int instructionLen, int numPrompts,
                            const LIBSSH2_USERAUTH_KBDINT_PROMPT* prompts,
                            LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses, void** abstract);
    void OnKbdQuestions(const std::string& name, const std::string& instruction,
                        const std::vector<std::string>& prompts, const std::vector<bool>& echo,
                        std::vector<std::string>& answers);
    // A link that broke (or a server that hung up) ends the login with 1/2.
    bool LinkGone(int rc) const;
    void Fail(const QXString& why, int code = -1);

    QXSFTPSession& m_s;
    Ask m_ask;
    QXSFTPAuthMemory m_memory;
    bool m_replay = false;
    size_t m_replayRound = 0;
    const QXSFTPAuthMemory* m_recorded = nullptr;
    bool m_passwordAnswered = false; // the password answered one prompt already
    bool m_cancelled = false;        // the user cancelled a question
    bool m_gone = false;             // the link broke during a step
    bool m_passwordRefused = false;  // the password was sent and refused
    QXString m_why = L"";            // why the last step failed
    int m_whyCode = -1;
};
