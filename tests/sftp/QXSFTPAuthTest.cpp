// Logins other than the password against real servers: key files (ed25519 in OpenSSH
// format, RSA in PEM format with a passphrase), the SSH agent, a server that accepts
// only keys (sshd), and keyboard-interactive questions (the paramiko fixture: sshd
// without PAM cannot ask them). The transfer connections of each session log in the
// same way without asking again.

#include "QXSFTPAuth.h"
#include "QXSFTPHostKeyGate.h"
#include "QXSFTPKeyFile.h"
#include "QXSFTPTestSupport.h"
#include "QXTestBadSftp.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

// The n-th event (from 0) of `command`, or false on time-out.
bool WaitNth(RecordingDelegate& events, uint8_t command, size_t n, RecordedEvent& out) {
    // WaitFor re-runs this check over every event recorded so far. `seen` counts only events of
    // `command`, and it is compared before it is incremented, so n = 1 skips the first match and
    // returns the second. The result is false only when WaitFor gives up waiting.
    return events.WaitFor([&](const std::vector<RecordedEvent>& ev) {
        size_t seen = 0;
        for (const RecordedEvent& e : ev)
            if (e.command == command && seen++ == n) {
                out = e;
                return true;
            }
        return false;
    });
}

// Counts the matching events recorded up to this moment, without waiting. Callers therefore use it
// only after the login or upload has already been awaited; an event that arrives later is not
// counted.
size_t CountCommand(RecordingDelegate& events, uint8_t command) {
    size_t n = 0;
    for (const RecordedEvent& e : events.All())
        n += e.command == command;
    return n;
}

// The login's 1/x event: its status, and the document of a 1/3.
struct LoginOutcome {
    // Stays -1 when no login event arrived in time, so a later ASSERT_EQ against a login status
    // fails rather than passing by chance.
    int status = -1;
    Json::Value doc;
};
// Reads only the first login event of the delegate, which is why each login in a test gets its own
// RecordingDelegate.
LoginOutcome WaitLogin(RecordingDelegate& events) {
    LoginOutcome out;
    RecordedEvent e;
    if (WaitNth(events, QXSFTP_CMD_LOGIN, 0, e)) {
        out.status = e.status;
        out.doc = ParseJson(e.json);
    }
    return out;
}

class AuthTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test here relies on the shared sshd fixture; if it is not running, the test stops
        // at this point.
        ASSERT_TRUE(Server().IsRunning());
        m_dir = LocalTempDir();
        // With the variable cleared, no agent is visible unless a test starts one, so an agent
        // from the surrounding environment cannot log a key in where a test expects the agent path
        // to fail.
        unsetenv("SSH_AUTH_SOCK");
    }
    void TearDown() override {
        // Disconnects every session opened through Login or Start, including those whose login
        // failed or was cancelled, so no connection outlives its test.
        for (const QXString& id : m_ids)
            Client()->Disconnect(id);
        // Cleared before the agent is killed, so that no later test inherits a socket path that
        // points to a dead agent.
        unsetenv("SSH_AUTH_SOCK");
        // Positive only after AgentStartedByTheTestLogsIn has parsed the agent's pid; other tests
        // leave it at -1 and kill nothing.
        if (m_agentPid > 0)
            kill(m_agentPid, SIGTERM);
    }

    // A new key pair made by ssh-keygen in the test's folder; its private key's path.
    std::string MakeKey(const std::string& type, const std::string& name,
                        const std::string& passphrase, bool pem = false) {
        // ssh-keygen writes the public half beside this path with ".pub" appended, which is what
        // Authorize reads.
        std::string path = m_dir + "/" + name;
        // "-b 2048" is passed only for RSA, and "-m PEM" selects the PEM format instead of the
        // OpenSSH one. An empty passphrase gives an unencrypted key.
        std::string cmd = "ssh-keygen -q -t " + type + (type == "rsa" ? " -b 2048" : "") +
                          (pem ? " -m PEM" : "") + " -N " + Quote(passphrase) + " -C " +
                          Quote(name) + " -f " + Quote(path);
        // EXPECT, not ASSERT, because gtest's ASSERT macros only work in functions returning void.
        // The path is returned even when ssh-keygen failed, and the later steps then fail.
        EXPECT_EQ(RunShell(cmd).status, 0) << cmd;
        return path;
    }
    // Adds the public key to a server's authorized keys. It defaults to the shared fixture, and
    // the keys-only test passes its own server.
    static void Authorize(const std::string& key, QXTestSshd& server = Server()) {
        ASSERT_TRUE(server.AuthorizeKey(ReadFileText(key + ".pub")));
    }
    QXString Login(RecordingDelegate& events, const QXSFTPAuthOptions& options,
                   const std::string& password = "", int port = 0,
                   const std::string& user = Server().User()) {
        // The id is stored before connecting, so TearDown still disconnects it if an assertion
        // ends the test early.
        QXString id = NewSessionID();
        m_ids.push_back(id);
        // A port of 0 means the shared server's port.
        EXPECT_TRUE(Client()->Connect(id, L"127.0.0.1", port ? port : Server().Port(), &events));
        // Login's outcome arrives later as an event on `events`, which callers read with WaitLogin
        // or WaitNth.
        Client()->Login(id, Q(user), Q(password), options);
        return id;
    }
    // Sets only the method and the key file. Every other option keeps its default, for example an
    // empty passphrase, so an encrypted key gets asked about.
    static QXSFTPAuthOptions Options(QXSFTPAuthMethod method, const std::string& keyFile = "") {
        QXSFTPAuthOptions o;
        o.method = method;
        o.keyFile = Q(keyFile);
        return o;
    }
    // Uploads a small file through the session (its transfer connection when it has
    // them); true when it ended well and arrived.
    bool UploadWorks(const QXString& id, RecordingDelegate& events, const std::string& remoteDir,
                     const std::string& localCheck = "") {
        std::string local = m_dir + "/up.txt";
        WriteFileText(local, "through the transfer connection");
        std::string remote = remoteDir + "/up.txt";
        QXString item = Client()->Upload(id, Q(local), Q(remote));
        if (item.IsEmpty())
            return false;
        // WaitItem returns this item's events, and the last one carries the final status of the
        // upload.
        std::vector<RecordedEvent> ev = events.WaitItem(S(item));
        if (ev.empty() || ev.back().status != QXSFTP_STATUS_SUCCESS)
            return false;
        // The shared sshd runs locally, so its remote path can be read directly. The keyboard
        // fixture serves m_root as "/", so those tests pass "" as remoteDir and give the local
        // path of "/up.txt" in localCheck.
        return ReadFileText(localCheck.empty() ? remote : localCheck) ==
               "through the transfer connection";
    }
    // The sshd log holds the lines of all earlier tests, so callers compare this count against one
    // taken before their own login.
    static size_t Accepted(const std::string& method) {
        return CountOf(Server().ReadLog(), "Accepted " + method + " for " + Server().User());
    }

    std::string m_dir;
    std::vector<QXString> m_ids;
    pid_t m_agentPid = -1;
};

// Needs no server: IsEncrypted must tell encryption from the key file's content, for
// OpenSSH-format and PEM keys alike.
TEST(AuthKeyFile, EncryptionIsReadFromTheFile) {
    std::string dir = LocalTempDir();
    struct Case {
        const char* type;
        const char* passphrase;
        bool pem;
        bool encrypted;
    } cases[] = {
        {"ed25519", "", false, false},
        {"ed25519", "secret words", false, true},
        {"rsa", "", true, false},
        {"rsa", "secret words", true, true},
        {"ecdsa", "secret words", false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case writes to its own file, k1 to k5, so ssh-keygen never meets an existing file.
        std::string path = dir + "/k" + std::to_string(++n);
        ASSERT_EQ(RunShell(std::string("ssh-keygen -q -t ") + c.type + (c.pem ? " -m PEM" : "") +
                           " -N " + Quote(c.passphrase) + " -f " + Quote(path))
                      .status,
                  0);
        bool readable = false;
        // n is streamed into the message so that a failure names its case.
        EXPECT_EQ(QXSFTPKeyFile::IsEncrypted(path, readable), c.encrypted) << c.type << n;
        EXPECT_TRUE(readable) << path;
        // The public key is no private key.
        QXSFTPKeyFile::IsEncrypted(path + ".pub", readable);
        EXPECT_FALSE(readable);
    }
    // Starts as true, so the false result proves that the call itself cleared it for a missing
    // file.
    bool readable = true;
    QXSFTPKeyFile::IsEncrypted(dir + "/missing", readable);
    EXPECT_FALSE(readable);
}

TEST(AuthNames, MethodNamesGoBothWays) {
    using M = QXSFTPAuthMethod;
    // Each of the five methods must come back unchanged from its own name.
    for (M m : {M::Password, M::Automatic, M::KeyFile, M::Agent, M::KeyboardInteractive})
        EXPECT_EQ(QXSFTPAuth::MethodFromName(QXSFTPAuth::MethodName(m)), m);
    // Sessions written before there was a choice log in with the password.
    EXPECT_EQ(QXSFTPAuth::MethodFromName(L""), M::Password);
    EXPECT_EQ(QXSFTPAuth::MethodFromName(L"bogus"), M::Password);
}

TEST_F(AuthTest, Ed25519KeyLogsInTheSessionAndItsTransferConnection) {
    std::string key = MakeKey("ed25519", "id_ed25519", "");
    Authorize(key);
    std::string remote = Server().MakeUserFolder();
    // Baseline for the count, since the log already holds earlier tests' publickey logins.
    size_t before = Accepted("publickey");
    RecordingDelegate events;
    QXString id = Login(events, Options(QXSFTPAuthMethod::KeyFile, key));
    ASSERT_EQ(WaitLogin(events).status, QXSFTP_LOGIN_OK);
    EXPECT_TRUE(UploadWorks(id, events, remote));
    // The browsing connection and the transfer connection, both with the key; no
    // password was ever sent.
    EXPECT_TRUE(Eventually([&] { return Accepted("publickey") >= before + 2; }))
        << Server().ReadLog();
    EXPECT_EQ(CountOf(Server().ReadLog(), "password for " + Server().User()), 0u);
    // An unencrypted key must never raise a passphrase question.
    EXPECT_EQ(CountCommand(events, QXSFTP_CMD_PASSPHRASE), 0u);
}

TEST_F(AuthTest, EncryptedRsaPemKeyAsksForItsPassphraseAgainWhenWrong) {
    std::string key = MakeKey("rsa", "id_rsa_pem", "right words", true);
    // Confirms that ssh-keygen really produced an encrypted PEM key, so the test covers that
    // format and not the OpenSSH one.
    ASSERT_NE(ReadFileText(key).find("Proc-Type: 4,ENCRYPTED"), std::string::npos);
    Authorize(key);
    std::string remote = Server().MakeUserFolder();
    RecordingDelegate events;
    QXString id = Login(events, Options(QXSFTPAuthMethod::KeyFile, key));
    RecordedEvent asked;
    // The passphrase question is its own event, with status 0 and no work event. Its JSON names
    // the key file, and retry is false on the first ask.
    ASSERT_TRUE(WaitNth(events, QXSFTP_CMD_PASSPHRASE, 0, asked));
    EXPECT_EQ(asked.status, 0);
    EXPECT_EQ(asked.workEvent, QXSFTP_EVT_NONE);
    EXPECT_EQ(asked.json, "{\"keyfile\":\"" + key + "\",\"retry\":false}\n");
    // Answering true with one wrong answer makes the client ask again, this time with retry set to
    // true.
    ASSERT_TRUE(Client()->AnswerAuth(id, true, {L"wrong words"}));
    ASSERT_TRUE(WaitNth(events, QXSFTP_CMD_PASSPHRASE, 1, asked));
    EXPECT_EQ(asked.json, "{\"keyfile\":\"" + key + "\",\"retry\":true}\n");
    ASSERT_TRUE(Client()->AnswerAuth(id, true, {L"right words"}));
    LoginOutcome in = WaitLogin(events);
    ASSERT_EQ(in.status, QXSFTP_LOGIN_OK) << in.doc.toStyledString() << Server().ReadLog();
    // The transfer connection uses the passphrase typed for the session.
    EXPECT_TRUE(UploadWorks(id, events, remote));
    // Exactly two questions in total: the transfer connection reused the passphrase typed for the
    // session instead of asking a third time.
    EXPECT_EQ(CountCommand(events, QXSFTP_CMD_PASSPHRASE), 2u);

    // Cancel ends the login cleanly, saying so.
    RecordingDelegate cancelled;
    QXString other = Login(cancelled, Options(QXSFTPAuthMethod::KeyFile, key));
    ASSERT_TRUE(WaitNth(cancelled, QXSFTP_CMD_PASSPHRASE, 0, asked));
    // Answering false with no answers is the cancel. It gives errcode -4, the same code the
    // keyboard-interactive cancel case expects.
    Client()->AnswerAuth(other, false, {});
    LoginOutcome out = WaitLogin(cancelled);
    EXPECT_EQ(out.status, QXSFTP_LOGIN_METHOD_FAILED);
    EXPECT_EQ(out.doc["errcode"].asString(), "-4");

    // A stored passphrase asks nothing.
    RecordingDelegate stored;
    QXSFTPAuthOptions withPhrase = Options(QXSFTPAuthMethod::KeyFile, key);
    // A passphrase given in the options is used directly, so no question event is raised.
    withPhrase.passphrase = L"right words";
    Login(stored, withPhrase);
    EXPECT_EQ(WaitLogin(stored).status, QXSFTP_LOGIN_OK);
    EXPECT_EQ(CountCommand(stored, QXSFTP_CMD_PASSPHRASE), 0u);
}

TEST_F(AuthTest, AgentStartedByTheTestLogsIn) {
    std::string key = MakeKey("ed25519", "id_agent", "");
    Authorize(key);
    RecordingDelegate none;
    // SetUp has cleared SSH_AUTH_SOCK, so at this point the Agent method must fail, and its
    // message must name the variable.
    Login(none, Options(QXSFTPAuthMethod::Agent));
    LoginOutcome out = WaitLogin(none);
    EXPECT_EQ(out.status, QXSFTP_LOGIN_METHOD_FAILED);
    EXPECT_NE(out.doc["errmsg"].asString().find("SSH_AUTH_SOCK"), std::string::npos);

    std::string sock = m_dir + "/agent.sock";
    // "-s" makes ssh-agent print Bourne-shell assignments, and "-a" places its socket inside the
    // test folder.
    CommandOutput agent = RunShell("ssh-agent -s -a " + Quote(sock));
    ASSERT_EQ(agent.status, 0);
    size_t at = agent.out.find("SSH_AGENT_PID=");
    ASSERT_NE(at, std::string::npos) << agent.out;
    // 14 is the length of "SSH_AGENT_PID=". atoi reads the digits that follow and stops at the
    // first non-digit.
    m_agentPid = static_cast<pid_t>(atoi(agent.out.c_str() + at + 14));
    ASSERT_GT(m_agentPid, 0);
    // The variable is set only for ssh-add's own command. The setenv after it then exposes the
    // same socket to the client in this process.
    ASSERT_EQ(RunShell("SSH_AUTH_SOCK=" + Quote(sock) + " ssh-add -q " + Quote(key)).status, 0);
    setenv("SSH_AUTH_SOCK", sock.c_str(), 1);
    // The agent's key goes first, and is all Automatic needs.
    std::string remote = Server().MakeUserFolder();
    // Both methods run against the same agent and upload through their transfer connection.
    for (QXSFTPAuthMethod m : {QXSFTPAuthMethod::Agent, QXSFTPAuthMethod::Automatic}) {
        RecordingDelegate events;
        QXString id = Login(events, Options(m));
        ASSERT_EQ(WaitLogin(events).status, QXSFTP_LOGIN_OK) << static_cast<int>(m);
        EXPECT_TRUE(UploadWorks(id, events, remote));
        // No prompt events: the agent's key alone completed the login.
        EXPECT_EQ(CountCommand(events, QXSFTP_CMD_AUTHPROMPT), 0u);
    }
}

TEST_F(AuthTest, ServerThatAcceptsOnlyKeysRefusesThePasswordPathClearly) {
    // A private sshd with its own configuration, separate from the shared fixture and from its
    // log.
    QXTestSshd keysOnly;
    // As OpenSSH's defaults: RSA keys only with SHA-2 signatures.
    keysOnly.SetExtraConfig("PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                            "PubkeyAcceptedAlgorithms "
                            "ssh-ed25519,ecdsa-sha2-nistp256,rsa-sha2-512,rsa-sha2-256");
    ASSERT_TRUE(keysOnly.Start()) << keysOnly.Error();
    // The server's host key is trusted through the host-key gate's own file, so the logins below
    // proceed without a host-key question.
    ASSERT_TRUE(keysOnly.TrustIn(QXSFTPHostKeyGate::OwnFilePath()));
    // With no key set, both Password and Automatic must fail with a message pointing to key login,
    // without sending a password.
    for (QXSFTPAuthMethod m : {QXSFTPAuthMethod::Password, QXSFTPAuthMethod::Automatic}) {
        RecordingDelegate events;
        Login(events, Options(m), keysOnly.Password(), keysOnly.Port());
        LoginOutcome out = WaitLogin(events);
        EXPECT_EQ(out.status, QXSFTP_LOGIN_METHOD_FAILED);
        std::string text = out.doc["errmsg"].asString();
        EXPECT_NE(text.find("accepts only key login"), std::string::npos) << text;
        EXPECT_NE(text.find("Change Session"), std::string::npos) << text;
    }
    // Proves that no password attempt ever reached this server's log.
    EXPECT_EQ(CountOf(keysOnly.ReadLog(), "password for"), 0u) << keysOnly.ReadLog();
    // A key set for the session logs in there.
    std::string key = MakeKey("ed25519", "id_keysonly", "");
    Authorize(key, keysOnly);
    RecordingDelegate events;
    // Automatic with a key file logs in by that key, even though no password is given.
    Login(events, Options(QXSFTPAuthMethod::Automatic, key), "", keysOnly.Port());
    EXPECT_EQ(WaitLogin(events).status, QXSFTP_LOGIN_OK);
    // A key the server does not know is refused with its name.
    std::string unknown = MakeKey("ed25519", "id_unknown", "");
    RecordingDelegate refused;
    // This key was never authorized on the server, so the refusal message must name its path.
    Login(refused, Options(QXSFTPAuthMethod::KeyFile, unknown), "", keysOnly.Port());
    LoginOutcome out = WaitLogin(refused);
    EXPECT_EQ(out.status, QXSFTP_LOGIN_METHOD_FAILED);
    EXPECT_NE(out.doc["errmsg"].asString().find("did not accept the key " + unknown),
              std::string::npos)
        << out.doc["errmsg"].asString();
    // An RSA key there: libssh2 1.10 cannot sign with SHA-2, and the message says so.
    std::string rsa = MakeKey("rsa", "id_rsa_keysonly", "");
    // The RSA key is authorized, so its refusal comes from the signature algorithm and not from an
    // unknown key.
    Authorize(rsa, keysOnly);
    RecordingDelegate sha1;
    Login(sha1, Options(QXSFTPAuthMethod::KeyFile, rsa), "", keysOnly.Port());
    out = WaitLogin(sha1);
    EXPECT_EQ(out.status, QXSFTP_LOGIN_METHOD_FAILED);
    EXPECT_NE(out.doc["errmsg"].asString().find("SHA-1"), std::string::npos)
        << out.doc["errmsg"].asString();
}

// Starts a fresh keyboard-interactive fixture for every test, rooted in its own temporary folder.
class KeyboardTest : public AuthTest {
protected:
    void SetUp() override {
        AuthTest::SetUp();
        m_root = LocalTempDir();
        std::vector<std::string> options = {"--auth", "keyboard-interactive"};
        // Fixture flags are chosen from the test's name: "OneTimeCode" adds --kbd-code, and
        // "PamStyle" adds --kbd-password. Any other test gets the default questions.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        if (name.find("OneTimeCode") != std::string::npos)
            options.push_back("--kbd-code");
        if (name.find("PamStyle") != std::string::npos)
            options.push_back("--kbd-password");
        ASSERT_TRUE(m_server.Start(m_root, options)) << m_server.Error();
    }
    // Connects (trusting the fixture's new key once) and logs in.
    QXString Start(RecordingDelegate& events, QXSFTPAuthMethod method,
                   const QXString& password = L"") {
        QXString id = NewSessionID();
        m_ids.push_back(id);
        EXPECT_TRUE(Client()->Connect(id, L"127.0.0.1", m_server.Port(), &events));
        RecordedEvent e;
        // A fresh fixture brings an unknown host key, so a host-key question comes first and is
        // answered with connect-once before the login.
        EXPECT_TRUE(WaitNth(events, QXSFTP_CMD_HOSTKEY, 0, e));
        Client()->AnswerHostKey(id, QXSFTP_HOSTKEY_CONNECT_ONCE);
        // Logs in as the fixture's own user with the given method; the key file stays empty.
        Client()->Login(id, Q(QXTestBadSftp::kUser), password, Options(method));
        return id;
    }
    QXTestBadSftp m_server;
    std::string m_root;
};

TEST_F(KeyboardTest, ServerQuestionsAreAskedAndAnsweredOnceForTheSession) {
    RecordingDelegate events;
    QXString id = Start(events, QXSFTPAuthMethod::KeyboardInteractive);
    RecordedEvent asked;
    // The first prompt event carries the server's name and instruction, and each question with its
    // echo flag.
    ASSERT_TRUE(WaitNth(events, QXSFTP_CMD_AUTHPROMPT, 0, asked));
    EXPECT_EQ(asked.status, 0);
    EXPECT_EQ(asked.workEvent, QXSFTP_EVT_NONE);
    EXPECT_EQ(asked.json, "{\"instruction\":\"Answer both questions.\",\"name\":\"QX check\","
                          "\"password\":false,\"prompts\":[{\"echo\":false,\"text\":\"Password: "
                          "\"},{\"echo\":true,\"text\":\"Colour: \"}]}\n");
    // Answers are given in prompt order: the hidden password first, then the echoed colour.
    ASSERT_TRUE(Client()->AnswerAuth(id, true, {Q(QXTestBadSftp::kPassword), L"blue"}));
    ASSERT_EQ(WaitLogin(events).status, QXSFTP_LOGIN_OK);
    // The transfer connection gets the same questions and the same answers.
    EXPECT_TRUE(UploadWorks(id, events, "", m_root + "/up.txt"));
    // Only one prompt event, although the transfer connection also logged in: the session's
    // answers were reused for it.
    EXPECT_EQ(CountCommand(events, QXSFTP_CMD_AUTHPROMPT), 1u);
}

TEST_F(KeyboardTest, WrongAnswersAndCancelFailTheLoginClearly) {
    struct Case {
        bool ok;
        std::vector<QXString> answers;
        const char* code;
        const char* text;
    } cases[] = {
        {true, {Q(QXTestBadSftp::kPassword), L"red"}, "-1", "did not accept the answers"},
        {false, {}, "-4", "cancelled"},
    };
    // Wrong answers must give errcode -1, and a cancel must give -4. Each case opens its own
    // session.
    for (const Case& c : cases) {
        RecordingDelegate events;
        // Automatic, with no key and no agent, reaches keyboard-interactive and puts the server's
        // questions to the user.
        QXString id = Start(events, QXSFTPAuthMethod::Automatic);
        RecordedEvent asked;
        ASSERT_TRUE(WaitNth(events, QXSFTP_CMD_AUTHPROMPT, 0, asked));
        Client()->AnswerAuth(id, c.ok, c.answers);
        LoginOutcome out = WaitLogin(events);
        EXPECT_EQ(out.status, QXSFTP_LOGIN_METHOD_FAILED);
        EXPECT_EQ(out.doc["errcode"].asString(), c.code);
        EXPECT_NE(out.doc["errmsg"].asString().find(c.text), std::string::npos)
            << out.doc["errmsg"].asString();
    }
}

TEST_F(KeyboardTest, OneTimeCodeFailsTheTransferConnectionAndTheSessionCarriesIt) {
    RecordingDelegate events;
    QXString id = Start(events, QXSFTPAuthMethod::KeyboardInteractive);
    RecordedEvent asked;
    ASSERT_TRUE(WaitNth(events, QXSFTP_CMD_AUTHPROMPT, 0, asked));
    // The first connection is asked "Code 1: ", and the session answers it with "1".
    EXPECT_NE(asked.json.find("Code 1: "), std::string::npos) << asked.json;
    Client()->AnswerAuth(id, true, {L"1"});
    ASSERT_EQ(WaitLogin(events).status, QXSFTP_LOGIN_OK);
    // The transfer connection is asked "Code 2: ", which nothing typed answers: it
    // fails without asking, and the upload runs on the session's own connection.
    EXPECT_TRUE(UploadWorks(id, events, "", m_root + "/up.txt"));
    // Still one prompt: the failed transfer connection raised no question, and the upload
    // succeeded anyway.
    EXPECT_EQ(CountCommand(events, QXSFTP_CMD_AUTHPROMPT), 1u);
}

TEST_F(KeyboardTest, PamStylePasswordQuestionIsAnsweredWithThePassword) {
    // A server that asks for the password only through its own prompt (PAM): the
    // password method answers its one hidden question, asking the user nothing.
    RecordingDelegate events;
    // The password given to Login is the only answer available, and the password method supplies
    // it to the fixture's question.
    QXString id = Start(events, QXSFTPAuthMethod::Password, Q(QXTestBadSftp::kPassword));
    ASSERT_EQ(WaitLogin(events).status, QXSFTP_LOGIN_OK);
    EXPECT_TRUE(UploadWorks(id, events, "", m_root + "/up.txt"));
    // Zero prompts: the user was never asked anything.
    EXPECT_EQ(CountCommand(events, QXSFTP_CMD_AUTHPROMPT), 0u);
}

} // namespace
