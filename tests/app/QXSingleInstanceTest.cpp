// The single-instance socket against other users: where it lives, who is obeyed,
// and what a squatter can do. The tests run as root; "nobody" plays the other
// user through setpriv, with a small Python peer on the other end of the socket.
#include "CQXSingleInstance.h"

#include "QXAppTestEnv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const int kWaitMs = 10000;

// "listen PATH": serves PATH, answers "ok" to each line and prints each
// connection's bytes when it ends ("conn:<hex>"). "ask PATH": sends "raise",
// prints the answer ("got:<hex>") once a line or the end arrives.
const char kPeerScript[] = R"(
import socket, sys
def drain(c, reply):
    data = b""
    while True:
        try:
            b = c.recv(100)
        except OSError:
            b = b""
        if not b:
            return data
        data += b
        if data.endswith(b"\n"):
            if not reply:
                return data
            try:
                c.sendall(b"ok\n")
            except OSError:
                pass
mode, path = sys.argv[1], sys.argv[2]
s = socket.socket(socket.AF_UNIX)
if mode == "listen":
    s.bind(path)
    s.listen(4)
    print("ready", flush=True)
    while True:
        c, _ = s.accept()
        print("conn:" + drain(c, True).hex(), flush=True)
        c.close()
else:
    s.connect(path)
    s.sendall(b"raise\n")
    print("got:" + drain(s, False).hex(), flush=True)
)";

unsigned NobodyUid() {
    const passwd* pw = getpwnam("nobody");
    return pw ? pw->pw_uid : 65534;
}

enum class Who {
    Us,
    Nobody,
    // Another user whose process gets past file modes (an administrator's
    // service, say): the only way into a folder of ours with mode 0700.
    NobodyPastModes,
};

// One Python peer, ended (by its pid) when the test is done with it.
class Peer {
public:
    Peer(Who who, const char* mode, const QString& path) {
        QStringList args;
        if (who != Who::Us) {
            args << QStringLiteral("--reuid=%1").arg(NobodyUid())
                 << QStringLiteral("--regid=%1").arg(NobodyUid())
                 << QStringLiteral("--clear-groups");
            if (who == Who::NobodyPastModes)
                args << QStringLiteral("--inh-caps=+dac_override")
                     << QStringLiteral("--ambient-caps=+dac_override");
        }
        args << QStringLiteral("/usr/bin/python3") << QStringLiteral("-c")
             << QString::fromUtf8(kPeerScript) << QString::fromLatin1(mode) << path;
        m_proc.setProgram(who == Who::Us ? args.takeFirst() : QStringLiteral("setpriv"));
        m_proc.setArguments(args);
        m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_proc.start();
    }
    ~Peer() {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.kill();
            m_proc.waitForFinished(kWaitMs);
        }
    }
    // The next line the peer prints (without its end), pumping the events of this
    // thread meanwhile; nullopt when none comes in time.
    std::optional<std::string> NextLine() {
        QElapsedTimer clock;
        clock.start();
        while (!m_proc.canReadLine() && clock.elapsed() < kWaitMs) {
            if (m_proc.state() == QProcess::NotRunning && !m_proc.waitForReadyRead(0))
                break;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            m_proc.waitForReadyRead(20);
        }
        if (!m_proc.canReadLine())
            return std::nullopt;
        return m_proc.readLine().trimmed().toStdString();
    }
    void Kill() {
        m_proc.kill();
        m_proc.waitForFinished(kWaitMs);
    }

private:
    QProcess m_proc;
};

// Sets (or with nullptr removes) an environment variable for one scope.
class EnvScope {
public:
    EnvScope(const char* name, const char* value) : m_name(name) {
        if (const char* old = getenv(name))
            m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvScope() {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// The program's own warnings ("QXSFTP: ...") while it lives.
class WarningLog {
public:
    WarningLog() {
        s_lines = &m_lines;
        m_previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext&, const QString& text) {
                if (type == QtWarningMsg && text.startsWith(QLatin1String("QXSFTP:")))
                    s_lines->push_back(text);
            });
    }
    ~WarningLog() {
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
    }
    const std::vector<QString>& Lines() const { return m_lines; }

private:
    static inline std::vector<QString>* s_lines = nullptr;
    std::vector<QString> m_lines;
    QtMessageHandler m_previous = nullptr;
};

struct FolderState {
    bool isDir = false;
    bool isLink = false;
    unsigned mode = 0;
    unsigned owner = 0;
};
FolderState StateOf(const QString& path) {
    struct stat st {};
    FolderState out;
    if (lstat(path.toLocal8Bit().constData(), &st) == 0) {
        out.isDir = S_ISDIR(st.st_mode);
        out.isLink = S_ISLNK(st.st_mode);
        out.mode = st.st_mode & 07777;
        out.owner = st.st_uid;
    }
    return out;
}

// Whether a client gets through to the socket at `path`.
bool Answers(const QString& path) {
    QLocalSocket probe;
    probe.connectToServer(path);
    return probe.waitForConnected(kWaitMs);
}

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A scratch area in the shared temporary folder, open to "nobody" like /tmp.
        std::string pattern = (fs::temp_directory_path() / "qxsftp-area-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        area = QString::fromStdString(pattern);
        fs::permissions(pattern, fs::perms::all | fs::perms::sticky_bit);
        ours = qEnvironmentVariable("XDG_RUNTIME_DIR");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(area.toStdString(), ec);
    }
    QString Make(const char* name, unsigned mode, unsigned owner) const {
        QString path = area + QLatin1Char('/') + QLatin1String(name);
        fs::create_directory(path.toStdString());
        EXPECT_EQ(chmod(path.toLocal8Bit().constData(), mode), 0);
        EXPECT_EQ(chown(path.toLocal8Bit().constData(), owner, owner), 0);
        return path;
    }
    QString Fallback() const { return area + QStringLiteral("/qxsftp-%1").arg(geteuid()); }

    QString area; // stands in for /tmp (TMPDIR)
    QString ours; // the test's own private runtime folder
    const QString name = CQXSingleInstance::DefaultName() + QStringLiteral("-guard");
};

TEST_F(SingleInstanceTest, TheSocketLivesInAFolderOnlyItsUserMayEnter) {
    EnvScope tmp("TMPDIR", area.toLocal8Bit().constData());
    const QString good = Make("good", 0700, geteuid());
    const QString open = Make("open", 0755, geteuid());
    const QString theirs = Make("theirs", 0700, NobodyUid());
    const QString link = area + QStringLiteral("/link");
    fs::create_directory_symlink(good.toStdString(), link.toStdString());
    struct Case {
        const char* what;
        std::optional<QString> runtime; // XDG_RUNTIME_DIR; nullopt: unset
        unsigned fallbackBefore;        // mode of a fallback folder already there; 0: none
        QString expected;
        size_t warnings;
    } cases[] = {
        {"a private runtime folder", good, 0, good, 0},
        {"no runtime folder", std::nullopt, 0, Fallback(), 0},
        {"a runtime folder open to others", open, 0, Fallback(), 1},
        {"another user's runtime folder", theirs, 0, Fallback(), 1},
        {"a link as the runtime folder", link, 0, Fallback(), 1},
        {"a missing runtime folder", area + QStringLiteral("/gone"), 0, Fallback(), 1},
        {"a fallback folder of ours open to others", std::nullopt, 0777, Fallback(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove_all(Fallback().toStdString(), ec);
        if (c.fallbackBefore)
            Make(QFileInfo(Fallback()).fileName().toLocal8Bit().constData(), c.fallbackBefore,
                 geteuid());
        std::string runtime = c.runtime ? c.runtime->toStdString() : std::string();
        EnvScope xdg("XDG_RUNTIME_DIR", c.runtime ? runtime.c_str() : nullptr);
        WarningLog log;
        CQXSingleInstance instance(name);
        ASSERT_TRUE(instance.CheckPrevInstance());
        QFileInfo socket(instance.ServerPath());
        EXPECT_EQ(socket.absolutePath().toStdString(), c.expected.toStdString());
        FolderState folder = StateOf(socket.absolutePath());
        EXPECT_TRUE(folder.isDir && !folder.isLink);
        EXPECT_EQ(folder.mode, 0700u);
        EXPECT_EQ(folder.owner, geteuid());
        EXPECT_EQ(log.Lines().size(), c.warnings);
        EXPECT_TRUE(Answers(socket.filePath()));
    }
    EXPECT_EQ(StateOf(open).mode, 0755u); // the desktop's folder is not ours to change
}

// Another user holds the fallback folder: the launcher runs on its own.
TEST_F(SingleInstanceTest, ASquattedNameDoesNotStopTheStart) {
    EnvScope tmp("TMPDIR", area.toLocal8Bit().constData());
    EnvScope xdg("XDG_RUNTIME_DIR", nullptr);
    const std::string fallback = Fallback().toStdString();
    enum Squat { TheirFolderWithAListener, ALinkToAFolderOfOurs, TheirFile };
    for (Squat squat : {TheirFolderWithAListener, ALinkToAFolderOfOurs, TheirFile}) {
        SCOPED_TRACE(squat);
        std::error_code ec;
        fs::remove_all(fallback, ec);
        std::optional<Peer> listener;
        switch (squat) {
        case TheirFolderWithAListener:
            Make(QFileInfo(Fallback()).fileName().toLocal8Bit().constData(), 0777, NobodyUid());
            listener.emplace(Who::Nobody, "listen", Fallback() + QLatin1Char('/') + name);
            ASSERT_EQ(listener->NextLine(), "ready");
            break;
        case ALinkToAFolderOfOurs:
            fs::create_directory_symlink(Make("mine", 0700, geteuid()).toStdString(), fallback);
            break;
        case TheirFile:
            qxtest::WriteFile(fallback, "");
            ASSERT_EQ(chown(fallback.c_str(), NobodyUid(), NobodyUid()), 0);
            break;
        }
        WarningLog log;
        CQXSingleInstance instance(name);
        EXPECT_TRUE(instance.CheckPrevInstance());
        EXPECT_EQ(instance.ServerPath().toStdString(), "");
        ASSERT_EQ(log.Lines().size(), 1u);
        EXPECT_TRUE(log.Lines()[0].contains(Fallback())) << log.Lines()[0].toStdString();
    }
}

// A later start asks only a launcher of its own user to come to the front.
TEST_F(SingleInstanceTest, ALaterStartObeysOnlyAPeerOfItsOwnUser) {
    const QString path = ours + QLatin1Char('/') + name;
    struct Case {
        const char* what;
        Who who;
        bool chownToUs; // the socket file made to look like ours
        bool running;   // the start sees a launcher of ours
    } cases[] = {
        {"a launcher of ours", Who::Us, false, true},
        {"another user's listener", Who::NobodyPastModes, false, false},
        {"another user's listener on a file of ours", Who::NobodyPastModes, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(path);
        Peer listener(c.who, "listen", path);
        ASSERT_EQ(listener.NextLine(), "ready");
        ASSERT_EQ(StateOf(path).owner, c.who == Who::Us ? geteuid() : NobodyUid());
        if (c.chownToUs) {
            ASSERT_EQ(chown(path.toLocal8Bit().constData(), geteuid(), getegid()), 0);
        }
        WarningLog log;
        CQXSingleInstance instance(name);
        EXPECT_EQ(instance.CheckPrevInstance(), !c.running);
        // The start did connect, and said "raise" only to its own user.
        EXPECT_EQ(listener.NextLine(), c.running ? "conn:72616973650a" : "conn:"); // "raise\n"
        if (!c.running) {
            // The name is ours again: a later start of ours finds this launcher.
            EXPECT_EQ(instance.ServerPath().toStdString(), path.toStdString());
            EXPECT_EQ(StateOf(path).owner, geteuid());
            EXPECT_EQ(log.Lines().size(), 1u);
        }
    }
    QFile::remove(path);
}

// The running launcher obeys only requests from its own user.
TEST_F(SingleInstanceTest, TheRunningLauncherObeysOnlyItsOwnUser) {
    CQXSingleInstance instance(name);
    ASSERT_TRUE(instance.CheckPrevInstance());
    QSignalSpy raised(&instance, &CQXSingleInstance::Raised);
    struct Case {
        Who who;
        const char* answer;
        int raisedAfter;
    } cases[] = {{Who::NobodyPastModes, "got:", 0}, {Who::Us, "got:6f6b0a", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.who));
        WarningLog log;
        Peer client(c.who, "ask", instance.ServerPath());
        EXPECT_EQ(client.NextLine(), std::string(c.answer));
        EXPECT_EQ(raised.count(), c.raisedAfter);
        EXPECT_EQ(log.Lines().size(), c.who == Who::Us ? 0u : 1u);
    }
}

// What a launcher that crashed (or a squatter with powers) left at the name does
// not stop the start: the name is taken back.
TEST_F(SingleInstanceTest, ALeftOverSocketDoesNotBlockTheStart) {
    const QString path = ours + QLatin1Char('/') + name;
    enum Left { ASocketOfACrashedLauncher, AFileOfOurs, AFileOfAnotherUser };
    for (Left left : {ASocketOfACrashedLauncher, AFileOfOurs, AFileOfAnotherUser}) {
        SCOPED_TRACE(left);
        QFile::remove(path);
        if (left == ASocketOfACrashedLauncher) {
            Peer crashed(Who::Us, "listen", path);
            ASSERT_EQ(crashed.NextLine(), "ready");
            crashed.Kill();
        } else {
            qxtest::WriteFile(path.toStdString(), "");
        }
        if (left == AFileOfAnotherUser) {
            ASSERT_EQ(chown(path.toLocal8Bit().constData(), NobodyUid(), NobodyUid()), 0);
        }
        ASSERT_TRUE(QFileInfo::exists(path));
        CQXSingleInstance instance(name);
        EXPECT_TRUE(instance.CheckPrevInstance());
        EXPECT_EQ(instance.ServerPath().toStdString(), path.toStdString());
        EXPECT_TRUE(Answers(path)); // the name is served again
    }
}

} // namespace
