#include "CQXSingleInstance.h"

#include "QXPlatform.h"
#include "QXPlatformUser.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>

namespace {
const char kRaise[] = "raise\n";
const int kConnectMs = 1000;
const int kAnswerMs = 3000;

// Whether the process at the other end runs as our user.
bool PeerIsOurUser(const QLocalSocket& socket) {
    unsigned uid = 0;
    return qxplat::LocalSocketPeerUserId(socket.socketDescriptor(), uid) &&
           uid == qxplat::CurrentUserId();
}
} // namespace

CQXSingleInstance::CQXSingleInstance(const QString& name, QObject* parent)
    : QObject(parent), m_name(name) {}

CQXSingleInstance::~CQXSingleInstance() {
    if (m_server)
        m_server->close();
}

QString CQXSingleInstance::DefaultName() {
    std::string user = qxplat::GetEnv("USER");
    if (user.empty())
        user = qxplat::GetEnv("USERNAME");
    QString who = QString::fromStdString(user);
    if (who.isEmpty())
        who = QDir::home().dirName(); // services and containers often run without USER
    QString name = QStringLiteral("TARN_CLIENT_WIN_SFTPAPP-") + who;
    // A separate settings folder is a separate launcher (the tests rely on it).
    std::string home = qxplat::GetEnv("QXSFTP_HOME");
    if (!home.empty()) {
        QByteArray digest =
            QCryptographicHash::hash(QByteArray::fromStdString(home), QCryptographicHash::Sha1);
        name += QLatin1Char('-') + QString::fromLatin1(digest.toHex().left(12));
    }
    return name;
}

QString CQXSingleInstance::SocketFolder() {
    std::string why;
    std::string runtime = qxplat::GetEnv("XDG_RUNTIME_DIR");
    if (!runtime.empty()) {
        if (qxplat::IsPrivateDir(runtime, why))
            return QString::fromStdString(runtime);
        qWarning().noquote() << QStringLiteral("QXSFTP: XDG_RUNTIME_DIR \"%1\" is not used: %2")
                                    .arg(QString::fromStdString(runtime),
                                         QString::fromStdString(why));
    }
    // The temporary folder is shared with every user: the folder must be ours
    // alone, or someone could listen on our name before us.
    QString own = QDir::tempPath() + QStringLiteral("/qxsftp-%1").arg(qxplat::CurrentUserId());
    if (qxplat::MakePrivateDir(own.toStdString(), why))
        return own;
    qWarning().noquote() << QStringLiteral(
                                "QXSFTP: \"%1\" cannot be used (%2): this launcher runs on its own "
                                "and a later start opens another one")
                                .arg(own, QString::fromStdString(why));
    return QString();
}

QString CQXSingleInstance::ServerPath() const {
    return m_server && m_server->isListening() ? m_server->fullServerName() : QString();
}

CQXSingleInstance::Peer CQXSingleInstance::AskRunningToRaise(const QString& path) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(kConnectMs))
        return Peer::None;
    if (!PeerIsOurUser(socket)) {
        socket.abort(); // tell it nothing
        return Peer::Foreign;
    }
    // Someone listens: a launcher runs, even if it is too busy to answer in time.
    socket.write(kRaise);
    socket.waitForBytesWritten(kAnswerMs);
    socket.waitForReadyRead(kAnswerMs);
    socket.disconnectFromServer();
    return Peer::Ours;
}

bool CQXSingleInstance::Listen(const QString& path) {
    if (!m_server) {
        m_server = new QLocalServer(this);
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this, &CQXSingleInstance::OnNewConnection);
    }
    return m_server->listen(path);
}

bool CQXSingleInstance::CheckPrevInstance() {
    QString folder = SocketFolder();
    if (folder.isEmpty())
        return true;
    const QString path = folder + QLatin1Char('/') + m_name;
    Peer peer = AskRunningToRaise(path);
    if (peer == Peer::Ours)
        return false;
    if (peer == Peer::Foreign)
        qWarning().noquote()
            << QStringLiteral("QXSFTP: \"%1\" is held by another user; the name is taken back")
                   .arg(path);
    if (Listen(path))
        return true;
    // Nobody of ours listens there: a socket left by a launcher that crashed, or
    // one another user put there. The folder is ours, and so is the name.
    QLocalServer::removeServer(path);
    if (Listen(path))
        return true;
    QString error = m_server->errorString();
    delete m_server;
    m_server = nullptr;
    // Still taken: another launcher is starting right now; let it be the one.
    if (AskRunningToRaise(path) == Peer::Ours)
        return false;
    qWarning().noquote() << QStringLiteral("QXSFTP: cannot listen on \"%1\" (%2): this launcher "
                                           "runs on its own")
                                .arg(path, error);
    return true;
}

void CQXSingleInstance::OnNewConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (PeerIsOurUser(*socket)) {
            Serve(socket);
            continue;
        }
        qWarning().noquote() << QStringLiteral(
            "QXSFTP: a request from another user's process was ignored");
        socket->abort();
        socket->deleteLater();
    }
}

void CQXSingleInstance::Serve(QLocalSocket* socket) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    auto handle = [this, socket] {
        if (!socket->canReadLine())
            return;
        QByteArray line = socket->readLine();
        if (line == kRaise) {
            QWidget* target = RaiseFront();
            socket->write("ok\n");
            socket->flush();
            emit Raised(target);
        }
    };
    connect(socket, &QLocalSocket::readyRead, this, handle);
    handle(); // the request may have arrived with the connection
}

QWidget* CQXSingleInstance::RaiseFront() {
    // A modal dialog of the launcher (the session dialog, a message) comes first.
    QWidget* target = QApplication::activeModalWidget();
    if (!target)
        target = m_main;
    if (!target)
        return nullptr;
    QWidget* top = target->window();
    if (m_main && m_main->isMinimized())
        m_main->setWindowState((m_main->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    if (top->isMinimized())
        top->setWindowState((top->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    top->show();
    top->raise();
    top->activateWindow();
    return top;
}
