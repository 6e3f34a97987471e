#pragma once
// CQXSingleInstance: one launcher per user (and per QXSFTP_HOME). The first
// start listens on a local socket named after "TARN_CLIENT_WIN_SFTPAPP" and the
// user, in a folder only this user may enter; a later start connects, asks the
// first to raise its launcher (or the dialog open in front of it) and ends.
// Both sides talk only to a process of their own user: another user's socket at
// the name is not obeyed and never stops a start. UI thread only.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class QLocalServer;
class QLocalSocket;

class CQXSingleInstance : public QObject {
    Q_OBJECT
public:
    explicit CQXSingleInstance(const QString& name = DefaultName(), QObject* parent = nullptr);
    ~CQXSingleInstance() override;

    // "TARN_CLIENT_WIN_SFTPAPP-<user>", plus a digest of QXSFTP_HOME when it is set.
    static QString DefaultName();
    // The folder the socket lives in: $XDG_RUNTIME_DIR when it is a folder of ours
    // with mode 0700, otherwise "qxsftp-<uid>" in the temporary folder, created
    // 0700 (or narrowed to 0700 when it is ours). "" when another user holds that
    // one too: the launcher then runs on its own, and says so in one log line.
    static QString SocketFolder();
    const QString& Name() const { return m_name; }
    // The socket this launcher listens on; "" before CheckPrevInstance and when
    // it runs on its own.
    QString ServerPath() const;

    // true when no launcher of ours runs: this one then takes the name (or runs
    // on its own when it cannot). false when one runs: it has been asked to come
    // to the front.
    bool CheckPrevInstance();
    // The window raised when a later start asks.
    void SetMainWindow(QWidget* wnd) { m_main = wnd; }

signals:
    // A later start asked; `target` is the window that was raised (may be null).
    void Raised(QWidget* target);

private:
    enum class Peer { None, Ours, Foreign };
    Peer AskRunningToRaise(const QString& path);
    bool Listen(const QString& path);
    void OnNewConnection();
    void Serve(QLocalSocket* socket);
    QWidget* RaiseFront();

    QString m_name;
    QLocalServer* m_server = nullptr;
    QPointer<QWidget> m_main;
};
