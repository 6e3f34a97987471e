#pragma once
// CQXSingleInstance: one launcher per user (and per QXSFTP_HOME). The first
// start listens on a local socket named after "TARN_CLIENT_WIN_SFTPAPP" and the
// user; a later start connects, asks the first to raise its launcher (or the
// dialog open in front of it) and ends. UI thread only.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class QLocalServer;

class CQXSingleInstance : public QObject {
    Q_OBJECT
public:
    explicit CQXSingleInstance(const QString& name = DefaultName(), QObject* parent = nullptr);
    ~CQXSingleInstance() override;

    // "TARN_CLIENT_WIN_SFTPAPP-<user>", plus a digest of QXSFTP_HOME when it is set.
    static QString DefaultName();
    const QString& Name() const { return m_name; }

    // true when no other launcher runs: this one then takes the name. false when
    // one runs: it has been asked to come to the front.
    bool CheckPrevInstance();
    // The window raised when a later start asks.
    void SetMainWindow(QWidget* wnd) { m_main = wnd; }

signals:
    // A later start asked; `target` is the window that was raised (may be null).
    void Raised(QWidget* target);

private:
    bool AskRunningToRaise();
    void OnNewConnection();
    QWidget* RaiseFront();

    QString m_name;
    QLocalServer* m_server = nullptr;
    QPointer<QWidget> m_main;
};
