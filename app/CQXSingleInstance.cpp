#include "CQXSingleInstance.h"

#include "QXPlatform.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>

namespace {
const char kRaise[] = "raise\n";
const int kConnectMs = 1000;
const int kAnswerMs = 3000;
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

bool CQXSingleInstance::AskRunningToRaise() {
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(kConnectMs))
        return false;
    // Someone listens: a launcher runs, even if it is too busy to answer in time.
    socket.write(kRaise);
    socket.waitForBytesWritten(kAnswerMs);
    socket.waitForReadyRead(kAnswerMs);
    socket.disconnectFromServer();
    return true;
}

bool CQXSingleInstance::CheckPrevInstance() {
    if (AskRunningToRaise())
        return false;
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &CQXSingleInstance::OnNewConnection);
    if (m_server->listen(m_name))
        return true;
    // Nobody listens on the name: a socket left by a launcher that crashed.
    QLocalServer::removeServer(m_name);
    if (m_server->listen(m_name))
        return true;
    // Still taken: another launcher is starting right now; let it be the one.
    return !AskRunningToRaise();
}

void CQXSingleInstance::OnNewConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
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
