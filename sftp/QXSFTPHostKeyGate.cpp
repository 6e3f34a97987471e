#include "QXSFTPHostKeyGate.h"

#include "QXDirMng.h"
#include "QXLogMng.h"
#include "QXSFTPJson.h"
#include "QXSFTPKnownHosts.h"
#include "QXSFTPLog.h"

#include <memory>

void QXSFTPHostKeyGate::SetTarget(const QXString& host, int port) {
    m_host = host.ToStdUTF8();
    m_port = port;
}

std::string QXSFTPHostKeyGate::OwnFilePath() {
    return CQXDirMng::GetInstance()->GetSubPath(L"user", L"known_hosts", true).ToStdUTF8();
}

bool QXSFTPHostKeyGate::Forget(const QXString& host, int port) {
    QXSFTPKnownHosts hosts(nullptr, host.ToStdUTF8(), port, "", OwnFilePath());
    int removed = 0;
    bool ok = hosts.Forget(&removed);
    QXLogDebug(L"Host key of %s:%d forgotten: %d entries (%s)", host, port, removed,
               QXString::FromUTF8(ok ? std::string("ok") : hosts.ErrorText()));
    return ok;
}

bool QXSFTPHostKeyGate::Pass(LIBSSH2_SESSION* ssh, QXSFTPTimedLock& sshLock, const Report& report,
                             const Stopped& stopped) {
    std::unique_ptr<QXSFTPKnownHosts> hosts;
    {
        std::lock_guard<QXSFTPTimedLock> lock(sshLock);
        hosts = std::make_unique<QXSFTPKnownHosts>(
            ssh, m_host, m_port, QXSFTPKnownHosts::UserKnownHostsPath(), OwnFilePath());
    }
    QXSFTPKnownHosts::Result result = hosts->Check();
    if (result == QXSFTPKnownHosts::Result::Match)
        return true;
    if (result == QXSFTPKnownHosts::Result::Error) {
        QXLogDebug(L"Host key check failed: %s", QXString::FromUTF8(hosts->ErrorText()));
        return false;
    }
    Json::Value doc(Json::objectValue);
    doc["host"] = m_host;
    doc["port"] = m_port;
    doc["keytype"] = hosts->KeyType();
    doc["fingerprint"] = hosts->Fingerprint();
    if (result == QXSFTPKnownHosts::Result::Changed) {
        // The first entry is where the user would look: their own file comes first.
        QXKnownHostEntry old;
        if (!hosts->Entries().empty())
            old = hosts->Entries().front();
        doc["oldfingerprint"] = old.fingerprint;
        doc["file"] = old.file;
        doc["line"] = old.line;
        report(QXSFTP_HOSTKEY_CHANGED, qxsftp::JsonCompact(doc).c_str());
        return false;
    }
    QXSFTPHostKeyAnswer answer = QXSFTP_HOSTKEY_CANCEL;
    m_wait.Ask([&] { report(QXSFTP_HOSTKEY_UNKNOWN, qxsftp::JsonCompact(doc).c_str()); }, stopped,
               answer);
    if (answer == QXSFTP_HOSTKEY_TRUST_AND_REMEMBER && !hosts->Remember())
        QXLogDebug(L"Host key not remembered: %s", QXString::FromUTF8(hosts->ErrorText()));
    return answer != QXSFTP_HOSTKEY_CANCEL && !stopped();
}

void QXSFTPHostKeyGate::Answer(QXSFTPHostKeyAnswer answer) {
    m_wait.Answer(answer);
}

void QXSFTPHostKeyGate::Abort() {
    m_wait.Abort();
}
