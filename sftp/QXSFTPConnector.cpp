/*
 * Implements the connector's static helpers. Resolve checks the port range, asks the platform
 * resolver for the addresses and logs them. ConnectFirst tries those addresses in order, each with
 * the full timeout. MakeAddress and CloseSocket pass straight to the platform layer. Log lines go
 * to the debug log and, while file logging is enabled, to a log file chosen by prefix.
 */
#include "QXSFTPConnector.h"

#include "QXDirMng.h"
#include "QXLogMng.h"
#include "QXSFTPLog.h"

namespace {

constexpr int kMinPort = 1;
constexpr int kMaxPort = 65535;

// The prefix picks the file through the directory manager ("qxcc_" for errors, "qxsftp_" for
// progress); nothing is written to a file while the log manager is disabled.
template <class... A> void LogTo(const wchar_t* prefix, const wchar_t* fmt, const A&... args) {
    CQXLogMng* log = CQXLogMng::GetInstance();
    if (log->IsEnabled())
        log->LogToFile(CQXDirMng::GetInstance()->GetLogFilePath(prefix), fmt, args...);
}

} // namespace

bool QXSFTPConnector::MakeAddress(const std::string& text, int port, QXSocketAddress& out) {
    return qxplat::MakeSocketAddress(text, port, out);
}

std::vector<QXSocketAddress> QXSFTPConnector::Resolve(const QXString& host, int port) {
    std::vector<QXSocketAddress> out;
    // Cut to 16 bits a port like 65558 would reach another service (22).
    if (port < kMinPort || port > kMaxPort) {
        QXLogDebug(L"Port %d is outside %d..%d: not connecting", port, kMinPort, kMaxPort);
        LogTo(L"qxcc_", L"%s Port %d is outside %d..%d", kQXSFTPLogTag, port, kMinPort, kMaxPort);
        return out;
    }
    LogTo(L"qxsftp_", L"%s getValidAddress Start [%s]", kQXSFTPLogTag, host);
    int rc = 0;
    // rc receives the resolver's error code, used only for the "getaddrinfo Error" line in the
    // qxcc_ log.
    if (!qxplat::ResolveHost(host.ToStdUTF8(), port, out, rc)) {
        LogTo(L"qxcc_", L"%s getaddrinfo Error = %d", kQXSFTPLogTag, rc);
        return out;
    }
    // Builds one log line from all address texts, e.g. two addresses give "a, b".
    std::string all;
    for (const QXSocketAddress& a : out) {
        if (!all.empty())
            all += ", ";
        all += a.text;
    }
    LogTo(L"qxsftp_", L"%s getValidAddress End [%s] -> [%s]", kQXSFTPLogTag, host, all);
    return out;
}

QXSocket QXSFTPConnector::ConnectFirst(const std::vector<QXSocketAddress>& addresses, int timeoutMs,
                                       const qxplat::QXWakeHandle* abort) {
    // Each address gets the whole timeoutMs, so three silent addresses can take three times the
    // timeout before kQXInvalidSocket comes back; each failure's text goes to the debug log.
    for (const QXSocketAddress& a : addresses) {
        std::string error;
        QXSocket s = qxplat::ConnectSocket(a, timeoutMs, abort, error);
        if (s != kQXInvalidSocket) {
            // SFTP is request and answer: a short request held back by Nagle's
            // algorithm waits for the server's delayed acknowledgement.
            qxplat::SetNoDelay(s);
            QXLogDebug(L"Connect [%s] ok", a.text);
            return s;
        }
        QXLogDebug(L"Connect [%s] failed: %s", a.text, error);
    }
    return kQXInvalidSocket;
}

void QXSFTPConnector::CloseSocket(QXSocket s) {
    qxplat::CloseSocket(s);
}
