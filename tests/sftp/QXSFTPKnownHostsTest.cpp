// Host keys of the real sshd fixture against known_hosts files, checked with
// OpenSSH's own ssh-keygen.

#include "QXSFTPConnector.h"
#include "QXSFTPKnownHosts.h"
#include "QXSFTPTestSupport.h"
#include "QXPlatformFs.h"

#include <gtest/gtest.h>
#include <libssh2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>

namespace {

// "type base64" of a public key file.
std::string PublicKey(const std::string& pubPath) {
    // The comment word of a ".pub" file is dropped, leaving the "type base64" form a known_hosts
    // line stores. A file with fewer than two words yields an empty string.
    std::vector<std::string> w = Words(ReadFileText(pubPath));
    return w.size() >= 2 ? w[0] + " " + w[1] : "";
}

// Writes an unencrypted key pair at dir/name and returns the public half's path. RSA is given 2048
// bits; other types use ssh-keygen's default size. A failing ssh-keygen is only a non-fatal
// expectation failure, so the path is returned either way.
std::string MakeKey(const std::string& dir, const std::string& name, const std::string& type) {
    std::string path = dir + "/" + name;
    std::string bits = type == "rsa" ? " -b 2048" : "";
    EXPECT_EQ(RunShell("ssh-keygen -q -N '' -t " + type + bits + " -f " + Quote(path)).status, 0);
    return path + ".pub";
}

// Keeps the permission, setuid, setgid and sticky bits (07777). It returns 0 when stat fails, so a
// missing file never passes a comparison with 0600.
unsigned ModeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A TCP connection to the fixture with a finished SSH handshake, nothing more.
class Handshake {
public:
    // Each early return leaves m_ok false, so Ok() reports any failed step. The destructor
    // releases only what was actually created.
    Handshake() {
        libssh2_init(0);
        QXSocketAddress a;
        if (!QXSFTPConnector::MakeAddress("127.0.0.1", Server().Port(), a))
            return;
        m_socket = QXSFTPConnector::ConnectFirst({a}, 10000);
        if (m_socket == kQXInvalidSocket)
            return;
        m_session = libssh2_session_init();
        if (m_session)
            m_ok = libssh2_session_handshake(m_session, m_socket) == 0;
    }
    ~Handshake() {
        if (m_session) {
            // A disconnect message is sent only over a session whose handshake succeeded. The
            // session is freed before its socket is closed.
            if (m_ok)
                libssh2_session_disconnect(m_session, "done");
            libssh2_session_free(m_session);
        }
        if (m_socket != kQXInvalidSocket)
            QXSFTPConnector::CloseSocket(m_socket);
    }
    bool Ok() const { return m_ok; }
    LIBSSH2_SESSION* Session() const { return m_session; }

private:
    QXSocket m_socket = kQXInvalidSocket;
    LIBSSH2_SESSION* m_session = nullptr;
    bool m_ok = false;
};

class KnownHostsTest : public ::testing::Test {
protected:
    // Runs once for the suite, and every test shares these keys. other_ed25519 has the server
    // key's type but different bytes, giving a Changed verdict. other_rsa has a different type,
    // giving no verdict on the ed25519 key.
    static void SetUpTestSuite() {
        ASSERT_TRUE(Server().IsRunning());
        s_keys = LocalTempDir();
        s_otherPub = MakeKey(s_keys, "other_ed25519", "ed25519");
        s_rsaPub = MakeKey(s_keys, "other_rsa", "rsa");
    }

    // Each test gets its own HOME, so nothing written to a known_hosts file leaks between tests.
    // The assertion pins UserKnownHostsPath to HOME/.ssh/known_hosts.
    void SetUp() override {
        m_dir = LocalTempDir();
        setenv("HOME", m_dir.c_str(), 1);
        m_userFile = QXSFTPKnownHosts::UserKnownHostsPath();
        ASSERT_EQ(m_userFile, m_dir + "/.ssh/known_hosts");
        mkdir((m_dir + "/.ssh").c_str(), 0700);
        m_ownFile = m_dir + "/qxsftp_known_hosts";
        // The fixture port is not 22, so entries use the bracketed "[host]:port" form, as the
        // HostPattern test at the end shows.
        m_pattern = "[127.0.0.1]:" + std::to_string(Server().Port());
        m_serverPub = Server().HostKeyPath() + ".pub";
        m_serverFp = KeygenFingerprint(m_serverPub);
        ASSERT_EQ(m_serverFp.rfind("SHA256:", 0), 0u) << m_serverFp;
    }

    // Checks the server's key over a fresh connection.
    QXSFTPKnownHosts::Result Check(std::unique_ptr<QXSFTPKnownHosts>* keep = nullptr) {
        // Every Check opens a new connection and handshake. When keep is given, it receives the
        // checker, so the test can read Entries, KeyType and Fingerprint or call Remember and
        // Forget afterwards.
        Handshake h;
        EXPECT_TRUE(h.Ok());
        auto kh = std::make_unique<QXSFTPKnownHosts>(h.Session(), "127.0.0.1", Server().Port(),
                                                     m_userFile, m_ownFile);
        QXSFTPKnownHosts::Result r = kh->Check();
        if (keep)
            *keep = std::move(kh);
        return r;
    }

    // ssh-keygen -F exits 0 only when some line matches the pattern, plain or hashed. The printed
    // line must also contain wanted, so a match on another key does not count.
    bool KeygenFinds(const std::string& file, const std::string& wanted) {
        CommandOutput r = RunShell("ssh-keygen -F " + Quote(m_pattern) + " -f " + Quote(file));
        return r.status == 0 && r.out.find(wanted) != std::string::npos;
    }

    static std::string s_keys, s_otherPub, s_rsaPub;
    std::string m_dir, m_userFile, m_ownFile, m_pattern, m_serverPub, m_serverFp;
};
std::string KnownHostsTest::s_keys;
std::string KnownHostsTest::s_otherPub;
std::string KnownHostsTest::s_rsaPub;

using Result = QXSFTPKnownHosts::Result;

TEST_F(KnownHostsTest, UnknownHostIsRememberedInTheOwnFileOnly) {
    std::unique_ptr<QXSFTPKnownHosts> kh;
    ASSERT_EQ(Check(&kh), Result::Unknown) << kh->ErrorText();
    EXPECT_TRUE(kh->Entries().empty());
    EXPECT_EQ(kh->KeyType(), "ssh-ed25519");
    EXPECT_EQ(kh->Fingerprint(), m_serverFp);

    {
        // A second connection reads the raw key blob. This proves FingerprintOf derives the same
        // "SHA256:" text that ssh-keygen prints for the .pub file.
        Handshake h;
        ASSERT_TRUE(h.Ok());
        size_t len = 0;
        int type = 0;
        const char* blob = libssh2_session_hostkey(h.Session(), &len, &type);
        ASSERT_NE(blob, nullptr);
        EXPECT_EQ(type, LIBSSH2_HOSTKEY_TYPE_ED25519);
        EXPECT_EQ(QXSFTPKnownHosts::FingerprintOf(std::string(blob, len)), m_serverFp);
    }

    ASSERT_TRUE(kh->Remember()) << kh->ErrorText();
    // The remembered file is created readable and writable by its owner only.
    EXPECT_EQ(ModeOf(m_ownFile), 0600u);
    EXPECT_EQ(ReadFileText(m_ownFile), m_pattern + " " + PublicKey(m_serverPub) + "\n");
    EXPECT_TRUE(KeygenFinds(m_ownFile, PublicKey(m_serverPub)));
    // A second Remember of a known key adds nothing; the user's file is never made.
    ASSERT_TRUE(kh->Remember());
    EXPECT_EQ(ReadFileText(m_ownFile), m_pattern + " " + PublicKey(m_serverPub) + "\n");
    EXPECT_FALSE(qxplat::PathExists(m_userFile));

    ASSERT_EQ(Check(&kh), Result::Match) << kh->ErrorText();
    ASSERT_EQ(kh->Entries().size(), 1u);
    EXPECT_EQ(kh->Entries()[0].file, m_ownFile);
    EXPECT_EQ(kh->Entries()[0].line, 1);
}

TEST_F(KnownHostsTest, UserKnownHostsEntriesAreHonoured) {
    const std::string server = PublicKey(m_serverPub);
    const std::string other = PublicKey(s_otherPub);
    const std::string port = std::to_string(Server().Port());
    struct Case {
        std::string line;
        bool hashed;
        Result expected;
    };
    const Case cases[] = {
        {m_pattern + " " + server, false, Result::Match},
        {m_pattern + " " + server, true, Result::Match},
        {"example.org," + m_pattern + " " + server + " a comment", false, Result::Match},
        {"[127.0.0.1]:" + port + "\t" + server + "\r", false, Result::Match},
        // An entry without a port is for port 22 only, with another port for that one.
        {"127.0.0.1 " + server, false, Result::Unknown},
        {"[127.0.0.1]:" + std::to_string(Server().Port() + 1) + " " + server, false,
         Result::Unknown},
        {"@revoked " + m_pattern + " " + other, false, Result::Unknown},
        // A stored key of another type is no verdict on this one.
        {m_pattern + " " + PublicKey(s_rsaPub), false, Result::Unknown},
        {m_pattern + " " + other, false, Result::Changed},
        {m_pattern + " " + other, true, Result::Changed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line + (c.hashed ? " (hashed)" : ""));
        WriteFileText(m_userFile, "# ours\n" + c.line + "\n");
        if (c.hashed) {
            ASSERT_EQ(RunShell("ssh-keygen -H -f " + Quote(m_userFile)).status, 0);
            // After hashing, the plain address no longer appears anywhere, so a match can only
            // come from the hash.
            ASSERT_EQ(ReadFileText(m_userFile).find("127.0.0.1"), std::string::npos);
        }
        // Lines nobody can read are passed over.
        WriteFileText(m_userFile, ReadFileText(m_userFile) +
                                      "not a valid line\n|1|nosalt ssh-ed25519\n" + m_pattern +
                                      " ssh-ed25519 !!!\n");
        std::unique_ptr<QXSFTPKnownHosts> kh;
        EXPECT_EQ(Check(&kh), c.expected) << kh->ErrorText();
        // Unknown cases check only the verdict. Match and Changed cases must name exactly the one
        // entry that decided them, from the user's file.
        if (c.expected != Result::Unknown) {
            ASSERT_EQ(kh->Entries().size(), 1u);
            const QXKnownHostEntry& e = kh->Entries()[0];
            EXPECT_EQ(e.file, m_userFile);
            EXPECT_EQ(e.line, 2);
            EXPECT_EQ(e.keyType, "ssh-ed25519");
            EXPECT_EQ(e.fingerprint,
                      c.expected == Result::Match ? m_serverFp : KeygenFingerprint(s_otherPub));
        }
        // Checking never creates the own file, whatever the user's file holds.
        EXPECT_FALSE(qxplat::PathExists(m_ownFile));
    }
}

TEST_F(KnownHostsTest, ChangedKeyIsForgottenFromTheOwnFileAlone) {
    const std::string port9 = "[127.0.0.1]:" + std::to_string(Server().Port() + 9);
    // Lines of the own file: 1 is a CRLF comment, 2 is another host, 3 holds the old ed25519 key
    // (Changed), 4 the RSA key, and 5 another port. The last line has no final newline.
    const std::string own = "# mine\r\n"
                            "example.org " +
                            PublicKey(m_serverPub) + "\n" + m_pattern + " " +
                            PublicKey(s_otherPub) + "\n" + m_pattern + " " + PublicKey(s_rsaPub) +
                            "\n" + port9 + " " + PublicKey(m_serverPub); // no line end
    WriteFileText(m_ownFile, own);
    chmod(m_ownFile.c_str(), 0600);
    // The user's file holds the old key too, hashed.
    WriteFileText(m_userFile, m_pattern + " " + PublicKey(s_otherPub) + "\n");
    ASSERT_EQ(RunShell("ssh-keygen -H -f " + Quote(m_userFile)).status, 0);
    const std::string userBytes = ReadFileText(m_userFile);

    std::unique_ptr<QXSFTPKnownHosts> kh;
    ASSERT_EQ(Check(&kh), Result::Changed) << kh->ErrorText();
    EXPECT_EQ(kh->Fingerprint(), m_serverFp);
    ASSERT_EQ(kh->Entries().size(), 2u);
    EXPECT_EQ(kh->Entries()[0].file, m_userFile);
    EXPECT_EQ(kh->Entries()[0].line, 1);
    EXPECT_EQ(kh->Entries()[1].file, m_ownFile);
    EXPECT_EQ(kh->Entries()[1].line, 3);
    for (const QXKnownHostEntry& e : kh->Entries())
        EXPECT_EQ(e.fingerprint, KeygenFingerprint(s_otherPub));

    int removed = -1;
    ASSERT_TRUE(kh->Forget(&removed)) << kh->ErrorText();
    EXPECT_EQ(removed, 2); // both key types for the host; other hosts and ports stay
    EXPECT_EQ(ReadFileText(m_ownFile), "# mine\r\nexample.org " + PublicKey(m_serverPub) + "\n" +
                                           port9 + " " + PublicKey(m_serverPub));
    EXPECT_EQ(ModeOf(m_ownFile), 0600u);
    EXPECT_EQ(ReadFileText(m_userFile), userBytes);
    // Forgetting again finds nothing left to remove and still succeeds.
    ASSERT_TRUE(kh->Forget(&removed));
    EXPECT_EQ(removed, 0);

    // Still changed through the user's file, until the new key is trusted: a key
    // that matches anywhere wins, as with OpenSSH.
    ASSERT_EQ(Check(&kh), Result::Changed);
    // Remember appends after the unterminated port9 line. The search at 480 shows a line end is
    // added before the new entry.
    ASSERT_TRUE(kh->Remember()) << kh->ErrorText();
    EXPECT_TRUE(KeygenFinds(m_ownFile, PublicKey(m_serverPub)));
    EXPECT_NE(ReadFileText(m_ownFile).find(PublicKey(m_serverPub) + "\n" + m_pattern + " "),
              std::string::npos);
    ASSERT_EQ(Check(&kh), Result::Match);
    EXPECT_EQ(kh->Entries()[0].line, 4);
    EXPECT_EQ(ReadFileText(m_userFile), userBytes);
}

TEST_F(KnownHostsTest, ReplacedServerKeyIsReportedWithBothFingerprints) {
    std::unique_ptr<QXSFTPKnownHosts> kh;
    ASSERT_EQ(Check(&kh), Result::Unknown);
    ASSERT_TRUE(kh->Remember());
    ASSERT_TRUE(Server().ReplaceHostKey());
    const std::string newFp = KeygenFingerprint(m_serverPub);
    ASSERT_NE(newFp, m_serverFp);

    // Changed reports the new key in Fingerprint() and the stored old key in the entry.
    ASSERT_EQ(Check(&kh), Result::Changed) << kh->ErrorText();
    EXPECT_EQ(kh->Fingerprint(), newFp);
    ASSERT_EQ(kh->Entries().size(), 1u);
    EXPECT_EQ(kh->Entries()[0].file, m_ownFile);
    EXPECT_EQ(kh->Entries()[0].line, 1);
    EXPECT_EQ(kh->Entries()[0].fingerprint, m_serverFp);

    // Forget then Remember replaces the old key, so the next check matches.
    ASSERT_TRUE(kh->Forget());
    ASSERT_TRUE(kh->Remember());
    EXPECT_EQ(Check(&kh), Result::Match);
}

TEST_F(KnownHostsTest, FilesThatCannotBeUsedAreErrors) {
    Handshake h;
    ASSERT_TRUE(h.Ok());
    // A directory at the own file's path makes Check an Error whose text names that path. Remember
    // and Forget both fail as well.
    mkdir(m_ownFile.c_str(), 0700); // a folder where the file should be
    QXSFTPKnownHosts kh(h.Session(), "127.0.0.1", Server().Port(), m_userFile, m_ownFile);
    EXPECT_EQ(kh.Check(), Result::Error);
    EXPECT_NE(kh.ErrorText().find(m_ownFile), std::string::npos) << kh.ErrorText();
    EXPECT_FALSE(kh.Remember());
    EXPECT_FALSE(kh.Forget());

    // A missing own file reads as empty, so Check gives Unknown. Remember fails because the
    // missing folder is not created.
    QXSFTPKnownHosts noFolder(h.Session(), "127.0.0.1", Server().Port(), m_userFile,
                              m_dir + "/missing/known_hosts");
    EXPECT_EQ(noFolder.Check(), Result::Unknown);
    EXPECT_FALSE(noFolder.Remember());
    EXPECT_FALSE(noFolder.ErrorText().empty());

    // Before the handshake there is no key to check.
    LIBSSH2_SESSION* fresh = libssh2_session_init();
    ASSERT_NE(fresh, nullptr);
    QXSFTPKnownHosts early(fresh, "127.0.0.1", Server().Port(), m_userFile, m_dir + "/x");
    EXPECT_EQ(early.Check(), Result::Error);
    EXPECT_FALSE(early.ErrorText().empty());
    libssh2_session_free(fresh);
}

TEST(KnownHostsPatternTest, HostAndPortAreWrittenAsOpenSSHDoes) {
    // The host is lowercased and left bare for port 22. Other ports get "[host]:port", and an IPv6
    // address gets brackets only in that form.
    EXPECT_EQ(QXSFTPKnownHosts::HostPattern("Example.COM", 22), "example.com");
    EXPECT_EQ(QXSFTPKnownHosts::HostPattern("Example.COM", 2222), "[example.com]:2222");
    EXPECT_EQ(QXSFTPKnownHosts::HostPattern("::1", 2222), "[::1]:2222");
    EXPECT_EQ(QXSFTPKnownHosts::HostPattern("::1", 22), "::1");
}

} // namespace
