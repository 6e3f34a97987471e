#include "QXSFTPTransferLinks.h"

#include "QXLogMng.h"
#include "QXSFTPSession.h"
#include "QXSFTPTuning.h"

#include <thread>

namespace {

bool Usable(const QXSFTPSession& conn) {
    return conn.LinkError() == 0 && conn.HasSFTP();
}

} // namespace

QXSFTPTransferLinks::QXSFTPTransferLinks(QXSFTPSession& browsing, int limit, int stallMs)
    : m_browsing(browsing), m_limit(limit), m_stallMs(stallMs) {}

QXSFTPTransferLinks::~QXSFTPTransferLinks() {
    Shutdown(nullptr);
}

void QXSFTPTransferLinks::SetTarget(const QXString& host, int port) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_host = host;
    m_port = port;
}

void QXSFTPTransferLinks::SetCredentials(const QXString& userID, const QXSFTPAuthMemory& auth) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_userID = userID;
    m_auth = auth;
    m_haveCredentials = true;
}

QXSFTPTransferLinks::Link* QXSFTPTransferLinks::FindLocked(const QXSFTPSession* conn) {
    for (Link& l : m_links)
        if (l.conn.get() == conn)
            return &l;
    return nullptr;
}

int QXSFTPTransferLinks::OpeningLocked() const {
    int n = 0;
    for (const Link& l : m_links)
        n += l.open ? 0 : 1;
    return n;
}

bool QXSFTPTransferLinks::IdleLocked() const {
    for (const Link& l : m_links)
        if (l.open && l.users == 0 && Usable(*l.conn))
            return true;
    return false;
}

QXSFTPTransferLinks::Link* QXSFTPTransferLinks::LeastUsedLocked() {
    Link* best = nullptr;
    for (Link& l : m_links)
        if (l.open && Usable(*l.conn) && (!best || l.users < best->users))
            best = &l;
    return best;
}

void QXSFTPTransferLinks::TakeBrokenLocked(Conns& out) {
    for (auto it = m_links.begin(); it != m_links.end();) {
        if (it->open && it->users == 0 && it->conn->LinkError() != 0) {
            out.push_back(std::move(it->conn));
            it = m_links.erase(it);
        } else {
            ++it;
        }
    }
}

QXSFTPSession* QXSFTPTransferLinks::Acquire() {
    bool lostOne = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        lostOne = m_lostOne;
    }
    if (lostOne) {
        // Its server may be gone: the session's connection tells (and breaks, failing
        // this item as it would on one connection).
        if (!m_browsing.ProbeLink())
            return &m_browsing;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lostOne = false;
    }
    Conns broken;
    QXSFTPSession* fresh = nullptr;
    QXSFTPSession* chosen = nullptr;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // A server counts connections that have not logged in yet and drops new ones
        // past its limit (OpenSSH: 10 by default): only a few are opened at a time,
        // the next one once one of them is done.
        auto mayGoOn = [this] {
            return m_stopping || m_breakCode != 0 ||
                   OpeningLocked() < qxsftp::kMaxOpeningConnections || IdleLocked();
        };
        while (
            !m_openDone.wait_for(lock, std::chrono::milliseconds(qxsftp::kWaitSliceMs), mayGoOn)) {
            // A cancelled item does not wait for another connection's login.
            lock.unlock();
            m_browsing.EndCanceledItemEarly();
            lock.lock();
        }
        // Stopping or broken: the session's own connection fails the item at once,
        // with what happened to it.
        if (m_stopping || m_breakCode != 0)
            return &m_browsing;
        TakeBrokenLocked(broken);
        for (Link& l : m_links) {
            if (l.open && l.users == 0 && Usable(*l.conn)) {
                l.users = 1;
                chosen = l.conn.get();
                break;
            }
        }
        if (!chosen && static_cast<int>(m_links.size()) < m_limit && m_haveCredentials &&
            OpeningLocked() < qxsftp::kMaxOpeningConnections &&
            std::chrono::steady_clock::now() >= m_noOpenBefore) {
            Link link;
            link.conn = std::make_unique<QXSFTPSession>(
                QXFormat(L"%s/transfer%d", m_browsing.GetSessionID(), ++m_opened), nullptr, nullptr,
                m_stallMs, 0);
            link.users = 1;
            fresh = link.conn.get();
            m_links.push_back(std::move(link));
        } else if (!chosen) {
            Link* shared = LeastUsedLocked();
            if (shared)
                ++shared->users;
            chosen = shared ? shared->conn.get() : &m_browsing;
        }
    }
    ShutDownAll(broken);
    if (chosen)
        return chosen;

    bool ok = Open(*fresh);
    Conns dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_openDone.notify_all();
        Link* link = FindLocked(fresh);
        if (ok && link && !m_stopping && m_breakCode == 0) {
            link->open = true;
            return fresh;
        }
        if (!ok) {
            // A server that limits connections would otherwise be asked again before
            // every file; the transfers share the connections there are meanwhile.
            m_noOpenBefore = std::chrono::steady_clock::now() +
                             std::chrono::milliseconds(qxsftp::kTransferReopenDelayMs);
        }
        if (link) {
            dropped.push_back(std::move(link->conn));
            m_links.erase(m_links.begin() + (link - m_links.data()));
        }
        Link* shared = (m_stopping || m_breakCode != 0) ? nullptr : LeastUsedLocked();
        if (shared)
            ++shared->users;
        chosen = shared ? shared->conn.get() : &m_browsing;
    }
    ShutDownAll(dropped);
    // The server may have gone away altogether.
    if (!ok)
        m_browsing.CheckLink();
    return chosen;
}

void QXSFTPTransferLinks::Release(QXSFTPSession* conn) {
    if (conn == &m_browsing)
        return;
    int lost = conn->LinkError();
    Conns gone;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (Link* link = FindLocked(conn))
            --link->users;
        TakeBrokenLocked(gone);
        if (lost == QXSFTP_ERR_STALLED)
            m_lostOne = true;
    }
    // A transfer connection that lost its link may be the first to notice that the
    // server went away. One that was closed: a round trip on the session's connection
    // tells at once (a closed one breaks, and the session says so before this item
    // ends). One that stalled is not waited for again here: the next item checks.
    if (lost == QXSFTP_ERR_CONNECTION_LOST)
        m_browsing.ProbeLink();
    else if (lost != 0)
        m_browsing.CheckLink();
    ShutDownAll(gone);
}

bool QXSFTPTransferLinks::Open(QXSFTPSession& conn) {
    QXString host, userID;
    QXSFTPAuthMemory auth;
    int port = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        host = m_host;
        port = m_port;
        userID = m_userID;
        auth = m_auth;
    }
    std::vector<uint8_t> hostKey = m_browsing.GetHostKeyHash();
    bool ok = !hostKey.empty() && conn.OpenForTransfers(host, port, userID, auth, hostKey);
    auth.Clear();
    QXLogDebug(L"Session[%s] %s", conn.GetSessionID(), ok ? L"open" : L"could not be opened");
    return ok;
}

void QXSFTPTransferLinks::Break(int code) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_breakCode == 0)
        m_breakCode = code;
    for (Link& l : m_links)
        l.conn->MarkBroken(code);
    m_openDone.notify_all();
}

void QXSFTPTransferLinks::Stop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
    for (Link& l : m_links)
        l.conn->RequestStop();
    m_openDone.notify_all();
}

void QXSFTPTransferLinks::Shutdown(const std::function<void()>& meanwhile) {
    Conns all;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        for (Link& l : m_links)
            all.push_back(std::move(l.conn));
        m_links.clear();
        m_auth.Clear();
        m_haveCredentials = false;
    }
    ShutDownAll(all, meanwhile);
}

void QXSFTPTransferLinks::ShutDownAll(Conns& conns, const std::function<void()>& meanwhile) {
    bool parallel = conns.size() + (meanwhile ? 1 : 0) > 1;
    std::vector<std::thread> threads;
    for (auto& conn : conns) {
        QXSFTPSession* s = conn.get();
        try {
            if (parallel) {
                threads.emplace_back([s] { s->Shutdown(); });
                continue;
            }
        } catch (...) {
            // no thread to spare: one after the other
        }
        s->Shutdown();
    }
    if (meanwhile)
        meanwhile();
    for (std::thread& t : threads)
        t.join();
    conns.clear();
}
